#include "signed/base64.h"

#include <array>
#include <cstdint>

namespace ostrune {
namespace {

constexpr uint8_t kInvalid = 0xFF;
constexpr uint8_t kPadding = 0xFE;
constexpr uint8_t kSkipped = 0xFD;

constexpr std::array<uint8_t, 256> kValues = [] {
  std::array<uint8_t, 256> t{};
  t.fill(kInvalid);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<uint8_t>(alphabet[i])] = i;
  t['='] = kPadding;
  t['\r'] = kSkipped;
  t['\n'] = kSkipped;
  return t;
}();

std::unexpected<error> corrupt(size_t offset) {
  return fail(fmt::format("illegal base64 data at input byte {}", offset));
}

}  // namespace

result<std::string> decodeBase64(std::string_view text) {
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  std::string out;
  out.reserve(size / 4 * 3);

  uint8_t group[4];
  size_t filled = 0;
  size_t i = 0;
  while (i < size) {
    // Four alphabet characters in a row: the common case, taken without further checks.
    if (filled == 0 && i + 4 <= size) {
      const uint8_t a = kValues[in[i]], b = kValues[in[i + 1]], c = kValues[in[i + 2]],
                    d = kValues[in[i + 3]];
      if (((a | b | c | d) & 0xC0) == 0) {
        out.push_back(static_cast<char>(a << 2 | b >> 4));
        out.push_back(static_cast<char>(b << 4 | c >> 2));
        out.push_back(static_cast<char>(c << 6 | d));
        i += 4;
        continue;
      }
    }
    const uint8_t v = kValues[in[i]];
    if (v == kSkipped) {
      ++i;
      continue;
    }
    if (v == kInvalid) return corrupt(i);
    if (v == kPadding) {
      // "xx==" or "xxx=", and nothing but line breaks after it.
      if (filled < 2) return corrupt(i);
      size_t j = i + 1;
      if (filled == 2) {
        while (j < size && kValues[in[j]] == kSkipped) ++j;
        if (j == size || kValues[in[j]] != kPadding) return corrupt(j);
        ++j;
      }
      while (j < size && kValues[in[j]] == kSkipped) ++j;
      if (j != size) return corrupt(j);
      out.push_back(static_cast<char>(group[0] << 2 | group[1] >> 4));
      if (filled == 3) out.push_back(static_cast<char>(group[1] << 4 | group[2] >> 2));
      return out;
    }
    group[filled++] = v;
    ++i;
    if (filled == 4) {
      out.push_back(static_cast<char>(group[0] << 2 | group[1] >> 4));
      out.push_back(static_cast<char>(group[1] << 4 | group[2] >> 2));
      out.push_back(static_cast<char>(group[2] << 6 | group[3]));
      filled = 0;
    }
  }
  if (filled != 0) return corrupt(size);
  return out;
}

}  // namespace ostrune
