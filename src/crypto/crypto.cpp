#include "crypto/crypto.h"

namespace ostrune {

std::string hexOfDigest(const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * n, '\0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  sha256Stream s;
  s.update(data);
  return s.hexDigest();
}

}  // namespace ostrune
