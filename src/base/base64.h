// Standard Base64 (RFC 4648 alphabet with "+" and "/"), as the envelope carries its payload,
// its signature and the pinned key, and as a proxy's Basic credentials are sent.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrune {

// "=" padding is required, carriage returns and line feeds are skipped wherever they stand, any
// other character outside the alphabet is an error, and the spare low bits of the last group may
// be set.
result<std::string> decodeBase64(std::string_view text);

// One line, "=" padded, spare bits zero: text that decodeBase64 accepts.
std::string encodeBase64(std::string_view bytes);

}  // namespace ostrune
