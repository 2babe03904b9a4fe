// Time stamps in the forms the files carry.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ostrune {

using wallTime = std::chrono::system_clock::time_point;

// "YYYY-MM-DD HH:MM:SS" in local time (log lines).
std::string formatLogTime(wallTime t);
// RFC 3339 in local time without fraction: "YYYY-MM-DDTHH:MM:SS" then "Z" or "+hh:mm".
std::string formatRFC3339Local(wallTime t);
// RFC 3339 in UTC with up to nine fraction digits, trailing zeros dropped, then "Z".
std::string formatRFC3339NanoUTC(wallTime t);
// Milliseconds since the Unix epoch, rounded toward negative infinity.
int64_t unixMillis(wallTime t);

}  // namespace ostrune
