// How an entry's attributes and reparse tag read as the program's file types.
#pragma once

#include <windows.h>

#include "base/fileio.h"

namespace ostrune {

// A reparse point is a link unless the system documents its tag as one that holds the file's
// own data (cloud files such as OneDrive's, which keep their tag even when the data is on the
// disk, deduplication, WOF compression, HSM, ...): those are the regular file or directory the
// file system shows through them. So a tag with the name-surrogate bit (symbolic links,
// junctions, WSL links), an unknown tag and tag 0, which Wine gives a Unix symbolic link, are
// links, and doubt never follows one. `reparseTag` is looked at only when the attributes carry
// FILE_ATTRIBUTE_REPARSE_POINT.
fileType typeOfEntry(DWORD attributes, DWORD reparseTag);

}  // namespace ostrune
