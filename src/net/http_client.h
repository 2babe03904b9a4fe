// The one HTTP client of the process. Proxy from the environment (HTTPS_PROXY, HTTP_PROXY,
// NO_PROXY in either letter case) chosen per request, on Windows the user's system settings when
// the environment names none; a shared pool of idle connections; gzip
// requested and decoded; redirects never followed (a 3xx is the final answer); TLS verification
// always on. A request that sets no User-Agent header sends config::kHttpUserAgent. Copies made
// by withTimeout and withStallTimeout share the pool and add a time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"

namespace ostrune {

struct httpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Firing it aborts the request at once: connecting, waiting and body reads end with an error of
  // kind cancelled.
  const cancelToken* cancel = &cancelToken::never();
  // For an answer that may stay silent for long, such as an event stream: when positive, the
  // connection has TCP keep-alive on, so that a peer that is gone without a word (a half-open
  // connection) is noticed. The first probe goes out once the connection has been idle this long,
  // further ones every keepAliveProbe / 6 (at least one second); when the system's count of
  // probes goes unanswered (9 on Linux, 10 on Windows) the connection fails and a blocked read
  // ends with an error. Zero: the system's default, no probes. Such a request never reuses a
  // connection made without the same probe. On Windows the probes need Windows 10 2004 or later;
  // an older system (and Wine) sends none, and the request goes on without them.
  std::chrono::seconds keepAliveProbe{0};
  // When set, asks for the body from this byte on ("Range: bytes=N-") and for no content coding,
  // so that the bytes are those of the file itself. Whether the answer is that range is for the
  // caller to judge from its status and Content-Range.
  std::optional<int64_t> rangeFrom;
  // Bounds on the body as it comes off the wire, before any decoding; 0 is no bound. Past one, the
  // read fails with a transfer error. maxWireBytes counts the whole body; maxWireBytesWithoutData
  // counts what arrives while no decoded byte comes out (a gzip body of empty blocks, say).
  int64_t maxWireBytes = 0;
  int64_t maxWireBytesWithoutData = 0;
};

// An answer whose headers have arrived. Move-only; destroying it closes the body.
class httpResponse {
 public:
  class impl;
  explicit httpResponse(std::unique_ptr<impl> p);
  httpResponse(httpResponse&&) noexcept;
  httpResponse& operator=(httpResponse&&) noexcept;
  ~httpResponse();

  int64_t status() const;
  // The first value of a header (name compared without regard to case); empty when absent. After
  // a gzip body has been decoded, Content-Encoding, Content-Length and Content-Range (which
  // describe the encoded bytes) are absent.
  std::string header(std::string_view name) const;
  // Reads up to `n` bytes of the (decoded) body into `buf`; 0 means the body ended. Errors:
  // transport failures, the overall time-out (kind timeout), cancellation (kind cancelled).
  result<size_t> read(char* buf, size_t n);

 private:
  std::unique_ptr<impl> p_;
};

class httpClient {
 public:
  struct options {
    // A PEM bundle to trust instead of the system's. For tests with their own certificate only;
    // verification itself can never be turned off. On Windows the system store is the only
    // trust: a request of a client with a CA file fails.
    std::string caFile;
  };

  httpClient();
  explicit httpClient(options opts);

  // A client that shares this one's pool, proxy choice and redirect policy, with an overall
  // time-out covering connecting, sending, waiting and reading the whole body.
  httpClient withTimeout(std::chrono::nanoseconds timeout) const;
  // A client like this one whose time-out bounds connecting, sending and waiting for the headers,
  // and then each stall of the body (no bytes for that long), but not a body that keeps arriving.
  // A stall is counted only while a read waits for bytes: time the caller spends between reads
  // is not the server's. Both ends give an error of kind timeout.
  httpClient withStallTimeout(std::chrono::nanoseconds timeout) const;

  // Which proxy choice is in force, for the log's start-up lines; never a password.
  std::string proxyDescription() const;
  // Where this client and its copies send the support lines they have to give (on Windows, that
  // the auto-config script failed and what is used instead); `sink` runs on a request's thread.
  // Nothing, the default, drops them.
  void sendNoticesTo(std::function<void(std::string_view)> sink) const;

  // Sends a GET and returns once the status line and headers have arrived.
  result<httpResponse> get(const httpRequest& req) const;

  struct shared;

 private:
  std::shared_ptr<shared> shared_;
  std::chrono::nanoseconds timeout_{0};
  bool stallOnly_ = false;  // timeout_ bounds each stall of the body, not the whole of it
};

// The request target as it goes on the wire, pure ASCII, so that no HTTP stack converts or
// escapes it on its own: every byte of the path outside unreserved ASCII and "/" is percent-encoded
// (a name's UTF-8 bytes each as %XX), an existing "%XX" stays as it is, the query keeps its
// separators as well, and a fragment is dropped. `target` is the part of an address from its path
// on.
std::string encodeRequestPath(std::string_view target);
// The address with its request target encoded as above; the scheme and authority unchanged.
std::string withEncodedPath(std::string_view url);

}  // namespace ostrune
