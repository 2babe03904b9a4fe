// The words of a failed request, the same from both HTTP clients: each names the request first
// ("GET <url>: ...") and carries the kind a caller acts on.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace ostrune {

// A failure of the transport or the client itself: "GET <url>: <what>".
error requestError(std::string_view url, std::string_view what,
                   const errorKind& kind = errorKind::plain);
// The caller's cancellation ended the request (kind cancelled).
error cancelledError(std::string_view url);
// The overall time-out of the exchange ran out (kind timeout).
error timeoutError(std::string_view url);
// Under a stall time-out, nothing came for `bound`: the answer's headers while they were awaited,
// body bytes once they had arrived (kind timeout).
error stallError(std::string_view url, std::chrono::nanoseconds bound, bool headersArrived);
// The transfer error of a body that ended before its Content-Length: a network fault like any
// other broken transfer, never an ordinary end, so that a cut file is not blamed on its content.
// A `length` below 0 is a body of unknown length (chunked), whose missing part is unknown too.
error cutBodyError(std::string_view url, int64_t missing, int64_t length);

}  // namespace ostrune
