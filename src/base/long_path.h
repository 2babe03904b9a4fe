// The one form of a Windows path that the wide file calls are given: "\\?\" before it at every
// length, so that a name means the same whatever the length of the path it sits in (the short
// form drops trailing dots and spaces of each element, the long form keeps them).
#pragma once

#include <string>
#include <string_view>

namespace ostrune {

// `path` (absolute, Windows style) cleaned of redundant separators and "." and ".." elements,
// then with the "\\?\" prefix ("\\?\UNC\host\share\..." for a share). A path already in that
// form is the system's own verbatim name and stays as it is.
std::string longPathForm(std::string_view path);

}  // namespace ostrune
