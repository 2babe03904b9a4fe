// How an entry's attributes and reparse tag read as the program's file types.
#pragma once

#include <windows.h>

#include "base/fileio.h"

namespace ostrune {

// Only symbolic links and junctions (mount points) are links. Every other reparse point (cloud
// files such as OneDrive's, which keep their tag even when the data is on the disk,
// deduplication, WOF compression, ...) is the regular file or directory the file system shows
// through it. `reparseTag` is looked at only when the attributes carry
// FILE_ATTRIBUTE_REPARSE_POINT.
fileType typeOfEntry(DWORD attributes, DWORD reparseTag);

}  // namespace ostrune
