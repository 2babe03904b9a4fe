// What the pack tool needs beyond the updater's own cryptography: the digest of a whole file and
// Base64 encoding for the envelope.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrune::pack {

// Lower-case hexadecimal SHA-256 of the file, streamed, never held whole.
result<std::string> fileSHA256(const std::string& path);

// Standard alphabet with "=" padding.
std::string base64Encode(std::string_view bytes);

}  // namespace ostrune::pack
