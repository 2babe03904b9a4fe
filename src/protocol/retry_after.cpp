#include "protocol/retry_after.h"

#include <cstdint>
#include <limits>

#include "base/text.h"
#include "protocol/http_date.h"

namespace ostrune {
namespace {

constexpr int64_t nanosPerSecond = 1'000'000'000;
constexpr int64_t maxNanos = std::numeric_limits<int64_t>::max();

// seconds * 10^9 + nanos for seconds >= 0 and nanos in (-10^9, 10^9), cut to the largest value.
int64_t saturatingNanos(int64_t seconds, int64_t nanos) {
  if (seconds > (maxNanos - nanos) / nanosPerSecond) return maxNanos;
  return seconds * nanosPerSecond + nanos;
}

}  // namespace

std::chrono::nanoseconds parseRetryAfter(std::string_view text, wallTime now) {
  text = trimSpace(text);
  if (text.empty()) return {};
  if (const auto n = parseInt64(text); n.value) {
    return std::chrono::nanoseconds(*n.value > 0 ? saturatingNanos(*n.value, 0) : 0);
  }
  const auto date = parseHTTPDate(text);
  if (!date) return {};
  const auto sinceEpoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  int64_t nowSeconds = sinceEpoch / nanosPerSecond;
  int64_t nowNanos = sinceEpoch % nanosPerSecond;
  if (nowNanos < 0) {
    nowNanos += nanosPerSecond;
    --nowSeconds;
  }
  // Dates lie within years 0 to 9999 and `now` within the range of its clock, so the difference
  // of whole seconds cannot overflow.
  int64_t seconds = date->unixSeconds - nowSeconds;
  int64_t nanos = date->nanos - nowNanos;
  if (nanos < 0) {
    nanos += nanosPerSecond;
    --seconds;
  }
  if (seconds < 0 || (seconds == 0 && nanos == 0)) return {};
  return std::chrono::nanoseconds(saturatingNanos(seconds, nanos));
}

}  // namespace ostrune
