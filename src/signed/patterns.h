// The five patterns of the manifest rules, each matched by its own small function with the
// meaning of the RE2 dialect: UTF-8 text, an invalid byte matching no class, "(?i)" by simple case
// folding, counts in code points, "^" only at the start and "$" only at the very end of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ostrune {

// The longest file name, in characters, and the longest id (ASCII, so bytes) the patterns allow.
inline constexpr size_t kMaxFileNameChars = 160;
inline constexpr size_t kMaxIDBytes = 80;

// Eight bytes at once, for the checks that a manifest's thousands of entries go through: the
// high bit (0x80) of each byte of `word` that lies in lo..hi, both below 0x80. For a byte x below
// 0x80, x + (0x80 - lo) has its high bit set exactly when x >= lo, and x + (0x7F - hi) exactly
// when x > hi, with no carry into the next byte. A byte of 0x80 or more may carry into its
// neighbour: callers look at the high bits of the word itself and give up on such a text.
constexpr uint64_t kEachByte = 0x0101010101010101;
constexpr uint64_t bytesInRange(uint64_t word, unsigned char lo, unsigned char hi) {
  return (word + kEachByte * (0x80 - lo)) & ~(word + kEachByte * (0x7F - hi)) & (kEachByte * 0x80);
}

// "(?i)^[a-z0-9][a-z0-9._-]{0,155}\.jar$"
bool matchesFileNamePattern(std::string_view text);
// "(?i)^(con|prn|aux|nul|com[1-9]|lpt[1-9])(?:\.|$)"
bool matchesReservedNamePattern(std::string_view text);
// "^[a-z0-9_-]{1,80}$"
bool matchesIDPattern(std::string_view text);
// "^[a-f0-9]{64}$"
bool matchesDigestPattern(std::string_view text);
// "^[0-9]{4}\.[0-9]{2}\.[0-9]{2}-r[0-9]+$"
bool matchesPackVersionPattern(std::string_view text);

}  // namespace ostrune
