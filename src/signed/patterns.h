// The five patterns of the manifest rules, each matched by its own small function with the
// meaning of the RE2 dialect: UTF-8 text, an invalid byte matching no class, "(?i)" by simple case
// folding, counts in code points, "^" only at the start and "$" only at the very end of the text.
#pragma once

#include <cstddef>
#include <string_view>

namespace ostrune {

// The longest file name, in characters, and the longest id (ASCII, so bytes) the patterns allow.
inline constexpr size_t kMaxFileNameChars = 160;
inline constexpr size_t kMaxIDBytes = 80;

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
