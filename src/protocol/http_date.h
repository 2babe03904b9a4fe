// HTTP dates in the three forms that HTTP/1.1 accepts, tried in order: IMF-fixdate
// ("Sun, 06 Nov 1994 08:49:37 GMT"), the obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT")
// and the asctime form ("Sun Nov  6 08:49:37 1994"). Names match in any letter case, a space in
// the form matches a run of spaces, the hour may have one digit, a fraction of the second is
// accepted after the seconds, and the time is read as UTC whatever zone is named.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrune {

struct httpInstant {
  int64_t unixSeconds = 0;
  int64_t nanos = 0;  // 0..999999999
};

// The instant of a text that one form matches completely; nullopt otherwise.
std::optional<httpInstant> parseHTTPDate(std::string_view text);

}  // namespace ostrune
