// Retry-After values and HTTP dates on arbitrary text. The wait is never negative, white space
// around the value changes nothing, a later "now" never makes the wait longer, and a date that
// parses lies within years 0 to 9999 with a fraction below one second.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "protocol/http_date.h"
#include "protocol/retry_after.h"

namespace {

using namespace ostrune;
using namespace std::chrono;

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr int64_t kEarliest = -62167219200;
constexpr int64_t kLatest = 253402300799;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  // The first eight bytes choose "now": any second of years 1970 to about 2100, any fraction.
  uint64_t seed = 0;
  for (int i = 0; i < 8; ++i) seed = seed << 8 | data[i];
  const wallTime now{duration_cast<system_clock::duration>(
      seconds(static_cast<int64_t>(seed % 4102444800)) + nanoseconds(seed % 1000000000))};
  const std::string_view text(reinterpret_cast<const char*>(data + 8), size - 8);

  const nanoseconds wait = parseRetryAfter(text, now);
  if (wait < nanoseconds(0)) __builtin_trap();
  if (parseRetryAfter(" \t" + std::string(text) + "\xC2\xA0 ", now) != wait) __builtin_trap();
  if (parseRetryAfter(text, now + seconds(1)) > wait) __builtin_trap();

  if (const auto n = parseInt64(trimSpace(text)); n.value) {
    const bool expected = *n.value <= 0 ? wait == nanoseconds(0) : wait > nanoseconds(0);
    if (!expected) __builtin_trap();
  }
  if (const auto date = parseHTTPDate(text)) {
    if (date->nanos < 0 || date->nanos > 999999999) __builtin_trap();
    if (date->unixSeconds < kEarliest || date->unixSeconds > kLatest) __builtin_trap();
  }
  return 0;
}
