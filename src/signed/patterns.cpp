#include "signed/patterns.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ostrune {
namespace {

// Text is UTF-8; an invalid byte matches no class here, so it simply ends a match. The only
// characters beyond ASCII that any of the classes takes are the two whose simple case folding
// leads to an ASCII letter (KELVIN SIGN to k, LATIN SMALL LETTER LONG S to s), and only under
// case-insensitive matching; each is one character, however many bytes it takes.
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
constexpr std::string_view kLongS = "\xC5\xBF";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isLetter(char c) { return isLower(c) || (c >= 'A' && c <= 'Z'); }
char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A range of ASCII bytes, both ends included.
struct byteRange {
  unsigned char lo, hi;
};

// Whether every byte of `text` is ASCII and in one of `ranges`, eight bytes at a time.
template <size_t N>
bool allBytesIn(std::string_view text, const byteRange (&ranges)[N]) {
  uint64_t bad = 0;
  const auto check = [&](uint64_t x) {
    uint64_t in = 0;
    for (const byteRange r : ranges) in |= bytesInRange(x, r.lo, r.hi);
    bad |= ~in | x;
  };
  const auto wordAt = [&](size_t at) {
    uint64_t x;
    std::memcpy(&x, text.data() + at, sizeof x);
    return x;
  };
  if (text.size() >= 8) {
    for (size_t at = 0; at + 8 <= text.size(); at += 8) check(wordAt(at));
    // The rest as the last eight bytes, some of them looked at twice.
    if (text.size() % 8 != 0) check(wordAt(text.size() - 8));
  } else {
    // A short text padded with a byte in every range the callers give.
    unsigned char bytes[8] = {'0', '0', '0', '0', '0', '0', '0', '0'};
    for (size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<unsigned char>(text[i]);
    uint64_t x;
    std::memcpy(&x, bytes, sizeof x);
    check(x);
  }
  return (bad & kEachByte * 0x80) == 0;
}

constexpr byteRange kDigits{'0', '9'};
constexpr byteRange kLowerLetters{'a', 'z'};

// The byte length of the character at `at` when it is a letter under case folding, else 0.
size_t foldedLetterAt(std::string_view text, size_t at) {
  if (isLetter(text[at])) return 1;
  const std::string_view rest = text.substr(at);
  if (rest.starts_with(kKelvinSign)) return kKelvinSign.size();
  if (rest.starts_with(kLongS)) return kLongS.size();
  return 0;
}

// Whether `text` starts with `word`, ASCII letters compared without regard to case. No
// character beyond ASCII folds to the letters of the device names, so bytes suffice.
bool startsWithFolded(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lowerASCII(text[i]) != word[i]) return false;
  }
  return true;
}

// `count` digits at `at`.
bool digitsAt(std::string_view text, size_t at, size_t count) {
  if (text.size() < at + count) return false;
  for (size_t i = at; i < at + count; ++i) {
    if (!isDigit(text[i])) return false;
  }
  return true;
}

}  // namespace

// (?i)^[a-z0-9][a-z0-9._-]{0,155}\.jar$ : every ".jar" character is in the repeated class, so
// the text is 5 to 160 class characters, the first no punctuation, the last four ".jar".
bool matchesFileNamePattern(std::string_view text) {
  if (text.size() < 5 || !startsWithFolded(text.substr(text.size() - 4), ".jar")) return false;
  // An ASCII name, nearly every name, is one byte per character.
  constexpr byteRange kNameBytes[] = {kDigits, kLowerLetters, {'A', 'Z'}, {'-', '.'}, {'_', '_'}};
  if (text.size() <= kMaxFileNameChars && allBytesIn(text, kNameBytes)) {
    return text[0] != '.' && text[0] != '_' && text[0] != '-';
  }
  size_t chars = 0;
  for (size_t at = 0; at < text.size(); ++chars) {
    const char c = text[at];
    const bool punctuation = c == '.' || c == '_' || c == '-';
    if (punctuation && chars == 0) return false;
    const size_t width = punctuation || isDigit(c) ? 1 : foldedLetterAt(text, at);
    if (width == 0) return false;
    at += width;
  }
  return chars <= kMaxFileNameChars;
}

// (?i)^(con|prn|aux|nul|com[1-9]|lpt[1-9])(?:\.|$) : a device name, then a point or the end;
// whatever follows the point is not looked at.
bool matchesReservedNamePattern(std::string_view text) {
  // A device name is three or four bytes long, so only a text that ends or has its point there
  // can match; nearly every file name is turned away here.
  const bool endsAt3 = text.size() == 3 || (text.size() > 3 && text[3] == '.');
  const bool endsAt4 = text.size() == 4 || (text.size() > 4 && text[4] == '.');
  if (!endsAt3 && !endsAt4) return false;
  size_t length = 0;
  for (std::string_view name : {"con", "prn", "aux", "nul"}) {
    if (startsWithFolded(text, name)) length = 3;
  }
  for (std::string_view name : {"com", "lpt"}) {
    if (startsWithFolded(text, name) && text.size() > 3 && text[3] >= '1' && text[3] <= '9') {
      length = 4;
    }
  }
  return length > 0 && (text.size() == length || text[length] == '.');
}

// ^[a-z0-9_-]{1,80}$ : ASCII only, so characters are bytes.
bool matchesIDPattern(std::string_view text) {
  constexpr byteRange kIDBytes[] = {kDigits, kLowerLetters, {'-', '-'}, {'_', '_'}};
  return !text.empty() && text.size() <= kMaxIDBytes && allBytesIn(text, kIDBytes);
}

// ^[a-f0-9]{64}$
bool matchesDigestPattern(std::string_view text) {
  constexpr byteRange kDigestBytes[] = {kDigits, {'a', 'f'}};
  return text.size() == 64 && allBytesIn(text, kDigestBytes);
}

// ^[0-9]{4}\.[0-9]{2}\.[0-9]{2}-r[0-9]+$
bool matchesPackVersionPattern(std::string_view text) {
  constexpr size_t kRevisionAt = 12;  // "dddd.dd.dd-r"
  if (text.size() <= kRevisionAt) return false;
  return digitsAt(text, 0, 4) && text[4] == '.' && digitsAt(text, 5, 2) && text[7] == '.' &&
         digitsAt(text, 8, 2) && text.substr(10, 2) == "-r" &&
         digitsAt(text, kRevisionAt, text.size() - kRevisionAt);
}

}  // namespace ostrune
