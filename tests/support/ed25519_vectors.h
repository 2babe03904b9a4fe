// A long Ed25519 vector: RFC 8032's first key and its signature of a deterministic message of
// 2 MiB, the largest payload. Header only, like hex.h, for the crypto tests and benchmark, which
// link no other part of the test support.
#pragma once

#include <cstddef>
#include <string>

namespace ostrune::testing {

inline std::string longMessage(size_t n) {
  std::string m(n, '\0');
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<char>((i * 7 + (i >> 9)) & 0xFF);
  return m;
}

// Hexadecimal: the raw public key, and the signature of longMessage(kLongMessageBytes).
inline constexpr const char* kTest1Key =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
inline constexpr size_t kLongMessageBytes = 2097152;
inline constexpr const char* kLongMessageSignature =
    "e6aedfbf04ad0d6e2d1632de1fdede2b16294d49c0b34b28f670c59be4a58ba6"
    "058f2a02c99a2967063539013b7fdf1e3319ba41e75df4e2d5a4803af58ced08";

}  // namespace ostrune::testing
