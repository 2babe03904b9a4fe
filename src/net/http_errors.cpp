#include "net/http_errors.h"

#include <fmt/format.h>

#include "base/duration.h"

namespace ostrune {

error requestError(std::string_view url, std::string_view what, const errorKind& kind) {
  return error::make(fmt::format("GET {}: {}", url, what), kind);
}

error cancelledError(std::string_view url) {
  return requestError(url, "request cancelled", errorKind::cancelled);
}

error timeoutError(std::string_view url) {
  return requestError(url, "Timeout was reached", errorKind::timeout);
}

error stallError(std::string_view url, std::chrono::nanoseconds bound, bool headersArrived) {
  return requestError(url,
                      fmt::format("{} without {}", formatDuration(bound),
                                  headersArrived ? "body bytes" : "the answer's headers"),
                      errorKind::timeout);
}

error cutBodyError(std::string_view url, int64_t missing, int64_t length) {
  if (length < 0) {
    return requestError(url,
                        "Transferred a partial file: the connection closed before the body's end");
  }
  return requestError(
      url,
      fmt::format("Transferred a partial file: the connection closed with {} of {} bytes missing",
                  missing, length));
}

}  // namespace ostrune
