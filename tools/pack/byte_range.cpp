#include "pack/byte_range.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace ostrune::pack {
namespace {

// Digits only, within range; empty is nullopt.
std::optional<int64_t> digits(std::string_view s) {
  int64_t v = 0;
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string rangeChoice::contentRange(int64_t size) const {
  if (answer == kind::partial) return fmt::format("bytes {}-{}/{}", first, last, size);
  return fmt::format("bytes */{}", size);
}

rangeChoice chooseRange(std::string_view header, int64_t size) {
  constexpr std::string_view unit = "bytes=";
  const rangeChoice whole;
  if (!header.starts_with(unit)) return whole;
  const std::string_view range = header.substr(unit.size());
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos || range.find(',') != std::string_view::npos) return whole;
  const std::optional<int64_t> from = digits(range.substr(0, dash));
  const std::string_view to = range.substr(dash + 1);
  rangeChoice r{rangeChoice::kind::partial, 0, size - 1};
  if (!from) {
    // The last S bytes.
    const std::optional<int64_t> suffix = digits(to);
    if (!suffix || dash != 0) return whole;
    if (*suffix == 0 || size == 0) return {rangeChoice::kind::unsatisfiable};
    r.first = *suffix >= size ? 0 : size - *suffix;
    return r;
  }
  r.first = *from;
  if (!to.empty()) {
    const std::optional<int64_t> last = digits(to);
    if (!last || *last < *from) return whole;
    r.last = std::min(*last, size - 1);
  }
  if (r.first >= size) return {rangeChoice::kind::unsatisfiable};
  return r;
}

}  // namespace ostrune::pack
