// Path text operations with the rules of the native platform: cleaning removes redundant
// separators and "." and ".." elements; joining cleans its result. Paths are UTF-8 text.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrune {

enum class pathStyle { posix, windows };

#ifdef _WIN32
inline constexpr pathStyle kNativePathStyle = pathStyle::windows;
#else
inline constexpr pathStyle kNativePathStyle = pathStyle::posix;
#endif

std::string cleanPath(std::string_view p, pathStyle style = kNativePathStyle);
std::string joinPath(std::initializer_list<std::string_view> elems,
                     pathStyle style = kNativePathStyle);
// Everything but the last element, cleaned ("." for a bare name).
std::string dirPath(std::string_view p, pathStyle style = kNativePathStyle);
// The last element, trailing separators removed.
std::string basePath(std::string_view p, pathStyle style = kNativePathStyle);
bool isAbsPath(std::string_view p, pathStyle style = kNativePathStyle);

// Absolute against the current working directory, then cleaned.
result<std::string> absPath(std::string_view p);
// absPath's answer; when the working directory is unknown, only cleaned.
std::string absoluteOrCleaned(std::string_view p);

}  // namespace ostrune
