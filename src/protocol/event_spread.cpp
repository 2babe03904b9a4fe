#include "protocol/event_spread.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"

namespace ostrune {
namespace {

constexpr std::string_view kSpreadPrefix = "spread=";

// "30s": digits only, then the unit; no sign, no other unit.
std::optional<std::chrono::seconds> spreadValue(std::string_view word) {
  if (word.size() < 2 || word.back() != 's') return std::nullopt;
  const std::string_view digits = word.substr(0, word.size() - 1);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const parsedInt n = parseInt64(digits);
  // A count past the range is still a spread, and the longest one.
  if (!n.value)
    return n.err == parseIntError::syntax ? std::nullopt : std::optional(kMaxEventSpread);
  return std::min(std::chrono::seconds(*n.value), kMaxEventSpread);
}

}  // namespace

std::string spreadWord(std::chrono::seconds spread) {
  return fmt::format("{}{}s", kSpreadPrefix, spread.count());
}

std::optional<std::chrono::seconds> eventSpread(std::string_view data) {
  for (const std::string_view word : fields(data)) {
    if (!startsWith(word, kSpreadPrefix)) continue;
    const std::optional<std::chrono::seconds> spread =
        spreadValue(word.substr(kSpreadPrefix.size()));
    if (spread && spread->count() > 0) return spread;
  }
  return std::nullopt;
}

}  // namespace ostrune
