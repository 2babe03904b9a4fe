// Ed25519 verification on libgcrypt's curve arithmetic, for messages of any length.
#pragma once

#include <array>
#include <string_view>

namespace ostrune {

// RFC 8032 verification as OpenSSL does it: the key's y taken modulo p, S < L required, and the
// encoding of [S]B - [k]A compared with R byte for byte (no cofactor).
bool ed25519Verify(const std::array<unsigned char, 32>& key, std::string_view message,
                   const unsigned char* signature);

}  // namespace ostrune
