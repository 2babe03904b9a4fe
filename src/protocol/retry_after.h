// The wait that a Retry-After header asks for: a count of seconds or an HTTP date.
#pragma once

#include <chrono>
#include <string_view>

#include "base/timefmt.h"

namespace ostrune {

// 0 or more: the seconds when the trimmed text is a positive decimal integer, the time from `now`
// to the date when it is an HTTP date in the future, else 0. Waits beyond the range of a signed
// 64-bit count of nanoseconds are cut to its largest value.
std::chrono::nanoseconds parseRetryAfter(std::string_view text, wallTime now);

}  // namespace ostrune
