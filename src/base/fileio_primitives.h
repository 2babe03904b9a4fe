// The few calls that differ per platform under the portable file algorithms of fileio.cpp, defined
// in fileio_posix.cpp and fileio_windows.cpp. Only the fileio files include this.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/fileio.h"

namespace ostrune::fileio {

// The directory's entries in the order the system gives them, "." and ".." left out.
result<std::vector<dirEntry>> listEntries(const std::string& path);

// What a path names, links followed, as far as making directories cares.
enum class entryAt { directory, other, nothing };
// `nothing` also when the entry cannot be examined. Fails only when the path cannot name a file
// at all (on Windows, text that is not UTF-8), with the message of a failed "mkdir".
result<entryAt> examine(const std::string& path);
// The failure of "mkdir" over an entry that is not a directory.
error notADirectory(const std::string& path);
// Makes the one directory `path`, whose parent exists.
error makeDirectory(const std::string& path, unsigned mode);

// Creates the file `path` open for reading and writing, only when no entry has that name.
result<scopedFile> createNew(const std::string& path, unsigned mode);
// Whether a failure of makeDirectory or createNew is that an entry of that name already exists.
bool nameTaken(const error& e);

}  // namespace ostrune::fileio
