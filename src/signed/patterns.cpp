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

bool matches(std::string_view text, const re2::RE2& pattern) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

}  // namespace

bool matchesFileNamePattern(std::string_view text) { return matches(text, patterns().fileName); }
bool matchesReservedNamePattern(std::string_view text) {
  return matches(text, patterns().reservedName);
}
bool matchesIDPattern(std::string_view text) { return matches(text, patterns().id); }
bool matchesDigestPattern(std::string_view text) { return matches(text, patterns().digest); }
bool matchesPackVersionPattern(std::string_view text) {
  return matches(text, patterns().packVersion);
}

}  // namespace ostrune
