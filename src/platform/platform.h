// What differs between Windows and the Linux stand-in: the executable's path, link resolution, the
// process id and process liveness (the writer lock has its own header, writer_lock.h).
// platform_windows.cpp is the real Win32 code; platform_posix.cpp has the same observable
// behaviour on Linux.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace ostrune {

// The full path of the running executable, asked of the system (never argv[0]).
result<std::string> executablePath();

// Resolves symbolic links (and junctions on Windows) in an absolute path; on Windows every element
// also takes the letter case it has on disk. Fails when the path does not exist.
result<std::string> resolveLinks(const std::string& path);

int64_t currentProcessId();

// True while the process with that id runs; false once it has ended (a zombie has ended), when no
// such process exists, or when it cannot be opened.
bool processAlive(int64_t pid);

}  // namespace ostrune
