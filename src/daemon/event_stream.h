// The pack server's event stream: one connection read to its end, and the error of a refusal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "base/cancel.h"
#include "base/error.h"
#include "protocol/event_parser.h"
#include "updater/updater.h"

namespace ostrune {

// An answer other than 200: kind httpStatus, carrying the status code and the Retry-After wait.
// "SSE HTTP 503", or "SSE HTTP 429 (Retry-After 1m30s)" when the wait is positive.
error sseHTTPError(int64_t statusCode, std::chrono::nanoseconds retryAfter);

// The request that opens the stream at `url`, as the daemon sends it.
httpRequest eventStreamRequest(const std::string& url, const cancelToken& cancel);

// Connects to `url` and hands each event to `onEvent` until the stream ends. True when the
// stream opened, with the error that ended it.
std::pair<bool, error> listenSSE(updater& u, const cancelToken& cancel, const std::string& url,
                                 const eventCallback& onEvent);

}  // namespace ostrune
