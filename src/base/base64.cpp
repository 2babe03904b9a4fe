#include "base/base64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace ostrune {
namespace {

constexpr uint8_t kInvalid = 0xFF;
constexpr uint8_t kPadding = 0xFE;
constexpr uint8_t kSkipped = 0xFD;

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<uint8_t, 256> kValues = [] {
  std::array<uint8_t, 256> t{};
  t.fill(kInvalid);
  for (size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
  t['='] = kPadding;
  t['\r'] = kSkipped;
  t['\n'] = kSkipped;
  return t;
}();

// kGroup[k][c]: the six bits of character c in place k of a group of four, or kNotInGroup.
constexpr uint32_t kNotInGroup = 0x80000000;
constexpr std::array<std::array<uint32_t, 256>, 4> kGroup = [] {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int k = 0; k < 4; ++k) {
    for (int c = 0; c < 256; ++c) {
      t[k][c] = kValues[c] < 64 ? uint32_t{kValues[c]} << (18 - 6 * k) : kNotInGroup;
    }
  }
  return t;
}();

// The 24 bits of the group of four at `in`, or a value with kNotInGroup set.
uint32_t groupBits(const uint8_t* in) {
  return kGroup[0][in[0]] | kGroup[1][in[1]] | kGroup[2][in[2]] | kGroup[3][in[3]];
}

// The low 48 bits of `bits` as six bytes, most significant first.
void putSix(uint8_t* out, uint64_t bits) {
  uint64_t word = bits << 16;
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  std::memcpy(out, &word, 6);
}

std::unexpected<error> corrupt(size_t offset) {
  return fail(fmt::format("illegal base64 data at input byte {}", offset));
}

constexpr size_t kNoFault = SIZE_MAX;

// Decodes the `size` characters at `in` into `o`, which has room for size / 4 * 3 bytes: the
// number of bytes written, or kNoFault with the offset of the first bad character in `badAt`.
size_t decodeInto(const uint8_t* in, size_t size, uint8_t* o, size_t& badAt) {
  size_t written = 0;
  auto put = [&](uint8_t a, uint8_t b, uint8_t c, uint8_t d, size_t n) {
    const uint8_t bytes[3] = {static_cast<uint8_t>(a << 2 | b >> 4),
                              static_cast<uint8_t>(b << 4 | c >> 2),
                              static_cast<uint8_t>(c << 6 | d)};
    std::memcpy(o + written, bytes, n);
    written += n;
  };
  const auto bad = [&](size_t at) {
    badAt = at;
    return kNoFault;
  };

  uint8_t group[4] = {};
  size_t filled = 0;
  size_t i = 0;
  while (i < size) {
    // Two groups at a time, the common case: one table look-up per character, the 48 bits
    // gathered in one word and written as six bytes.
    while (filled == 0 && i + 8 <= size) {
      const uint32_t high = groupBits(in + i), low = groupBits(in + i + 4);
      if ((high | low) & kNotInGroup) break;
      putSix(o + written, uint64_t{high} << 24 | low);
      written += 6;
      i += 8;
    }
    // A last whole group of four.
    if (filled == 0 && i + 4 <= size) {
      if (const uint32_t bits = groupBits(in + i); (bits & kNotInGroup) == 0) {
        o[written] = static_cast<uint8_t>(bits >> 16);
        o[written + 1] = static_cast<uint8_t>(bits >> 8);
        o[written + 2] = static_cast<uint8_t>(bits);
        written += 3;
        i += 4;
        continue;
      }
    }
    if (i == size) break;
    const uint8_t v = kValues[in[i]];
    if (v == kSkipped) {
      ++i;
      continue;
    }
    if (v == kInvalid) return bad(i);
    if (v == kPadding) {
      // "xx==" or "xxx=", and nothing but line breaks after it.
      if (filled < 2) return bad(i);
      size_t j = i + 1;
      if (filled == 2) {
        while (j < size && kValues[in[j]] == kSkipped) ++j;
        if (j == size || kValues[in[j]] != kPadding) return bad(j);
        ++j;
      }
      while (j < size && kValues[in[j]] == kSkipped) ++j;
      if (j != size) return bad(j);
      put(group[0], group[1], group[2], 0, filled - 1);
      return written;
    }
    group[filled++] = v;
    ++i;
    if (filled == 4) {
      put(group[0], group[1], group[2], group[3], 3);
      filled = 0;
    }
  }
  if (filled != 0) return bad(size);
  return written;
}

}  // namespace

result<std::string> decodeBase64(std::string_view text) {
  // The bytes are written once, never zeroed first: a payload is megabytes, and filling it
  // costs as much as decoding it where the C library fills byte by byte (Wine's msvcrt).
  std::string out;
  size_t badAt = 0;
  bool corrupted = false;
  out.resize_and_overwrite(text.size() / 4 * 3, [&](char* bytes, size_t room) {
    const size_t written = decodeInto(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                      reinterpret_cast<uint8_t*>(bytes), badAt);
    corrupted = written == kNoFault;
    return corrupted ? size_t{0} : std::min(written, room);
  });
  if (corrupted) return corrupt(badAt);
  return out;
}

std::string encodeBase64(std::string_view bytes) {
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t bits = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    out += kAlphabet[bits >> 18];
    out += kAlphabet[bits >> 12 & 0x3F];
    out += kAlphabet[bits >> 6 & 0x3F];
    out += kAlphabet[bits & 0x3F];
  }
  if (const size_t rest = size - i; rest > 0) {
    const uint32_t bits = uint32_t{in[i]} << 16 | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
    out += kAlphabet[bits >> 18];
    out += kAlphabet[bits >> 12 & 0x3F];
    out += rest == 2 ? kAlphabet[bits >> 6 & 0x3F] : '=';
    out += '=';
  }
  return out;
}

}  // namespace ostrune
