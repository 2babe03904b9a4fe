// UTF-8 text helpers with Unicode white space and simple lower- and upper-casing, and plain decimal
// integers.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrune {

// Decodes the code point at `pos` and advances `pos`. An invalid or truncated sequence yields
// U+FFFD and advances by one byte.
char32_t decodeRune(std::string_view s, size_t& pos);
void appendRune(std::string& out, char32_t r);

// Unicode white space: TAB, LF, VT, FF, CR, space, U+0085, U+00A0 and the Zs/Zl/Zp code points.
bool isSpace(char32_t r);

std::string_view trimSpace(std::string_view s);
bool isBlank(std::string_view s);
// The maximal runs of non-white-space characters.
std::vector<std::string_view> fields(std::string_view s);
// Text shortened for a log line: runs of Unicode white space become one space and the ends are
// trimmed; a result longer than `n` bytes is cut after `n` bytes (possibly inside a character)
// and followed by "...".
std::string compact(std::string_view text, size_t n);

// Lower-cases with the Unicode simple case mapping, code point by code point; invalid bytes
// become U+FFFD.
std::string toLower(std::string_view s);
char32_t toLowerRune(char32_t r);
// The same with the Unicode simple upper-case mapping, which is what an NTFS volume's upper-case
// table holds: U+017F (long s) is S there, though it lower-cases to itself.
std::string toUpper(std::string_view s);
char32_t toUpperRune(char32_t r);

// ASCII-only lower-casing, for comparisons that the text format defines on ASCII.
std::string asciiLower(std::string_view s);
// Whether two texts hold the same bytes, inline and a word at a time: the texts compared in the
// hot paths (JSON keys, manifest names and URLs) are short, shorter than a call of memcmp, and some
// C libraries compare byte by byte (Wine's msvcrt). Words overlap where the length is not a
// multiple of theirs: eight bytes at a time, else the first and the last four, else the first,
// middle and last byte.
inline bool sameBytes(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const auto same = [&]<class Word>(Word, size_t at) {
    Word x, y;
    std::memcpy(&x, a.data() + at, sizeof x);
    std::memcpy(&y, b.data() + at, sizeof y);
    return x == y;
  };
  if (n >= 8) {
    for (size_t at = 0; at + 8 <= n; at += 8) {
      if (!same(uint64_t{}, at)) return false;
    }
    return same(uint64_t{}, n - 8);
  }
  if (n >= 4) return same(uint32_t{}, 0) && same(uint32_t{}, n - 4);
  return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

bool endsWith(std::string_view s, std::string_view suffix);
bool startsWith(std::string_view s, std::string_view prefix);

enum class parseIntError { syntax, range };
struct parsedInt {
  std::optional<int64_t> value;
  parseIntError err = parseIntError::syntax;  // meaningful only without a value
};
// A whole text as a base-10 signed 64-bit integer: optional "+" or "-", then one or more ASCII
// digits (leading zeros allowed), nothing else.
parsedInt parseInt64(std::string_view s);

}  // namespace ostrune
