#include "daemon/event_stream.h"

#include <fmt/format.h>

#include "base/config.h"
#include "base/duration.h"
#include "protocol/event_parser.h"
#include "protocol/retry_after.h"
#include "updater/updater.h"

namespace ostrune {

error sseHTTPError(int64_t statusCode, std::chrono::nanoseconds retryAfter) {
  std::string message = retryAfter.count() > 0 ? fmt::format("SSE HTTP {} (Retry-After {})",
                                                             statusCode, formatDuration(retryAfter))
                                               : fmt::format("SSE HTTP {}", statusCode);
  return error::httpStatus(std::move(message), statusCode, retryAfter);
}

httpRequest eventStreamRequest(const std::string& url, const cancelToken& cancel) {
  httpRequest request;
  request.url = url;
  request.headers = {{"Accept", "text/event-stream"},
                     {"Cache-Control", "no-cache"},
                     {"User-Agent", std::string(config::kEventStreamUserAgent)}};
  request.cancel = &cancel;
  // A stream can be silent for long; probes tell a quiet server from a vanished connection.
  request.keepAliveProbe = std::chrono::seconds(60);
  // A stream that keeps sending what decodes to nothing (empty gzip blocks) is as broken as a
  // silent one, and ends like any broken stream.
  request.maxWireBytesWithoutData = 1 << 20;
  return request;
}

std::pair<bool, error> listenSSE(updater& u, const cancelToken& cancel, const std::string& url,
                                 const eventCallback& onEvent) {
  auto response = u.client.get(eventStreamRequest(url, cancel));
  if (!response) return {false, response.error()};
  if (response->status() != 200) {
    // The body is closed unread when the response goes out of scope.
    return {false, sseHTTPError(response->status(), parseRetryAfter(response->header("Retry-After"),
                                                                    u.clk().wallNow()))};
  }
  u.writeStatus(config::kStateConnected, url);
  u.logf("INFO", "SSE connected");
  return {true, readEventStream([&response](char* buf, size_t n) { return response->read(buf, n); },
                                onEvent)};
}

}  // namespace ostrune
