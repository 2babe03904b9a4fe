// Standard Base64 (RFC 4648 alphabet with "+" and "/"), as the envelope carries its payload,
// its signature and the pinned key: "=" padding is required, carriage returns and line feeds are
// skipped wherever they stand, any other character outside the alphabet is an error, and the
// spare low bits of the last group may be set.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrune {

result<std::string> decodeBase64(std::string_view text);

}  // namespace ostrune
