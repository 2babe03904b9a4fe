// UTF-8 <-> UTF-16 for the wide Win32 calls.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrune {

// Invalid UTF-8 fails rather than naming some other file, and so does a NUL: the wide calls would
// cut the text there.
result<std::wstring> toWide(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string fromWide(std::wstring_view text);

// File names. NTFS takes any 16-bit units, unpaired surrogates too, so a name read from the disk
// is UTF-8 with an unpaired surrogate written as its own three-byte sequence (ED A0 80 to
// ED BF BF, as UTF-8 would write it if it allowed one): the name round-trips exactly, never
// matches a name that is valid UTF-8, and is removed by the name it has. A surrogate pair written
// as two such sequences names nothing (its four-byte form is the one name), and neither does any
// other invalid UTF-8 or a NUL.
std::string fromWideName(std::wstring_view name);
result<std::wstring> toWideName(std::string_view name);

// The path for the wide file calls: absolute, cleaned and in the "\\?\" form (long_path.h), as
// UTF-16 (toWideName).
result<std::wstring> toWidePath(std::string_view path);

}  // namespace ostrune
