#include "signed/patterns.h"

#include <re2/re2.h>

namespace ostrune {
namespace {

// Compiled once, on first use (thread-safe), and only read afterwards.
struct compiledPatterns {
  re2::RE2 fileName{R"((?i)^[a-z0-9][a-z0-9._-]{0,155}\.jar$)"};
  re2::RE2 reservedName{R"((?i)^(con|prn|aux|nul|com[1-9]|lpt[1-9])(?:\.|$))"};
  re2::RE2 id{R"(^[a-z0-9_-]{1,80}$)"};
  re2::RE2 digest{R"(^[a-f0-9]{64}$)"};
  re2::RE2 packVersion{R"(^[0-9]{4}\.[0-9]{2}\.[0-9]{2}-r[0-9]+$)"};
};

const compiledPatterns& patterns() {
  static const compiledPatterns compiled;
  return compiled;
}

// The patterns carry their own anchors; no submatches are asked for, so RE2 can answer from its
// DFA alone.
bool matches(std::string_view text, const re2::RE2& pattern) {
  return pattern.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                       re2::RE2::UNANCHORED, nullptr, 0);
}

}  // namespace

bool matchesFileNamePattern(std::string_view text) { return matches(text, patterns().fileName); }
bool matchesReservedNamePattern(std::string_view text) {
  // Every device name starts with one of these letters (no case fold of another character gives
  // them), so most names are settled without running the pattern.
  if (text.empty() || std::string_view("cCpPaAnNlL").find(text[0]) == std::string_view::npos) {
    return false;
  }
  return matches(text, patterns().reservedName);
}
bool matchesIDPattern(std::string_view text) { return matches(text, patterns().id); }
bool matchesDigestPattern(std::string_view text) { return matches(text, patterns().digest); }
bool matchesPackVersionPattern(std::string_view text) {
  return matches(text, patterns().packVersion);
}

}  // namespace ostrune
