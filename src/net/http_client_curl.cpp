// The HTTP client on libcurl. Each request drives its own multi handle on the calling thread, so
// that a cancellation can wake the wait at once (curl_multi_wakeup) in every phase: name lookup,
// connecting, the TLS handshake, waiting for the answer and reading the body.
#include <algorithm>
#include <cstring>
#include <optional>

#include "base/config.h"
#include "base/text.h"
#include "net/connection_pool_curl.h"
#include "net/http_client.h"
#include "net/http_errors.h"
#include "net/http_response_impl.h"
#include "net/notice_sink.h"
#include "net/proxy_env.h"

namespace ostrune {
namespace {

// Body bytes held for the reader, as they came off the wire; beyond this the transfer pauses
// until the reader catches up.
constexpr size_t bodyBufferLimit = 256 * 1024;
// Upper bound of one wait; libcurl shortens it to its own timers and a wakeup ends it early.
constexpr int pollMillis = 1000;

}  // namespace

struct httpClient::shared {
  explicit shared(options o) : opts(std::move(o)), proxies(proxyEnv::fromEnvironment()) {}
  const options opts;
  const proxyChoice proxies;
  connectionPool pool;
  noticeSink notices;
};

namespace {

class curlResponse final : public httpResponse::impl {
 public:
  curlResponse(std::shared_ptr<httpClient::shared> client, const httpRequest& req)
      : impl(req),
        client_(std::move(client)),
        wireUrl_(withEncodedPath(url_)),
        cancel_(*req.cancel) {}
  ~curlResponse() override;

  // Starts the transfer and drives it until the status line and the headers have arrived.
  // `stallOnly`: the time-out bounds the exchange up to the headers and then each stall of the
  // body, instead of the whole exchange.
  error start(const httpRequest& req, std::chrono::nanoseconds timeout, bool stallOnly);

 private:
  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);

  error configure(const httpRequest& req, const std::string& proxy,
                  std::chrono::nanoseconds timeout);
  // Runs the transfer until `ready()` holds or it ends; an error for cancellation, a stall
  // longer than the stall time-out, or a failure of libcurl's multi interface.
  template <class Ready>
  error driveUntil(Ready ready);
  result<size_t> readRaw(char* buf, size_t n) override;
  error transferError() const;
  size_t buffered() const { return body_.size() - bodyPos_; }

  std::shared_ptr<httpClient::shared> client_;
  const std::string wireUrl_;  // as sent: the path percent-encoded
  const cancelToken& cancel_;
  std::string proxy_;  // the request's proxy, which no error text shows in full
  std::unique_ptr<curlSlot> slot_;
  cancelToken::subscription wake_;
  curl_slist* requestHeaders_ = nullptr;
  char errorText_[CURL_ERROR_SIZE] = {};
  bool added_ = false;        // the easy handle is in the multi handle
  bool headersDone_ = false;  // the final response's headers have all arrived
  bool done_ = false;         // the transfer ended, with result_
  CURLcode result_ = CURLE_OK;
  bool paused_ = false;  // onBody refused data because the buffer is full
  bool timed_ = false;   // libcurl bounds the whole exchange
  // With a stall time-out: its length, and when the current wait began or body bytes last came.
  std::chrono::nanoseconds stallTimeout_{0};
  std::chrono::steady_clock::time_point progressAt_{};
  std::string body_;  // received body bytes; the reader is at bodyPos_
  size_t bodyPos_ = 0;
};

curlResponse::~curlResponse() {
  wake_ = {};  // no wakeup can reach the multi handle after this
  if (!slot_) return;
  if (added_) curl_multi_remove_handle(slot_->multi, slot_->easy);  // an unfinished body closes
  curl_slist_free_all(requestHeaders_);
  slot_->reset();
  client_->pool.give(std::move(slot_));
}

error curlResponse::start(const httpRequest& req, std::chrono::nanoseconds timeout,
                          bool stallOnly) {
  auto origin = parseOrigin(wireUrl_);
  if (!origin) return origin.error();
  proxy_ = client_->proxies.proxyFor(*origin);
  const std::string& proxy = proxy_;
  // Socket options are set when a connection is made, so they are part of what it can serve.
  slot_ = client_->pool.take(
      fmt::format("{}://{}:{} via {} keep-alive {}", origin->scheme, origin->host, origin->port,
                  proxy.empty() ? "direct" : proxy, req.keepAliveProbe.count()));
  if (stallOnly) {
    stallTimeout_ = timeout;
    timeout = {};  // no overall bound for libcurl
  }
  timed_ = timeout > std::chrono::nanoseconds::zero();
  if (auto e = configure(req, proxy, timeout)) return e;
  if (const CURLMcode mc = curl_multi_add_handle(slot_->multi, slot_->easy); mc != CURLM_OK) {
    return requestError(url_, curl_multi_strerror(mc));
  }
  added_ = true;
  // Runs on the firing thread; the wakeup ends a wait in driveUntil at once.
  wake_ = cancel_.onFire([multi = slot_->multi] { curl_multi_wakeup(multi); });
  // Header bytes are no progress: connecting, sending and the whole header wait share one bound.
  progressAt_ = std::chrono::steady_clock::now();
  if (auto e = driveUntil([this] { return headersDone_; })) return e;
  if (!headersDone_ && result_ != CURLE_OK) return transferError();
  long code = 0;
  curl_easy_getinfo(slot_->easy, CURLINFO_RESPONSE_CODE, &code);
  status = code;
  // gzip decodes only as far as the reader reads, since libcurl's own decoding would buffer a
  // whole expansion while the transfer is paused.
  return decodeBody();
}

error curlResponse::configure(const httpRequest& req, const std::string& proxy,
                              std::chrono::nanoseconds timeout) {
  for (const auto& [name, value] : req.headers) {
    // "Name;" is libcurl's way to send an empty value; "Name:" would drop the header.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(requestHeaders_, line.c_str());
    if (!grown) return requestError(url_, "out of memory");
    requestHeaders_ = grown;
  }
  CURL* e = slot_->easy;
  const long probeIdle = static_cast<long>(req.keepAliveProbe.count());
  const std::optional<proxyCredentials> login = credentialsOf(proxy);
  const std::string range = req.rangeFrom ? fmt::format("{}-", *req.rangeFrom) : std::string();
  const auto timeoutMillis = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  const CURLcode rc[] = {
      curl_easy_setopt(e, CURLOPT_URL, wireUrl_.c_str()),
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"),
      curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1),
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, requestHeaders_),
      // Both always set, so that libcurl never reads the proxy variables itself and only the
      // client's own choice decides: "" as the proxy is a direct connection, "" as the
      // exceptions means none. The credentials go apart, so that a password holding "/", "#"
      // or "@" is never read as part of the address.
      curl_easy_setopt(e, CURLOPT_PROXY, proxyEndpoint(proxy).c_str()),
      curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, login ? login->user.c_str() : nullptr),
      curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, login ? login->password.c_str() : nullptr),
      curl_easy_setopt(e, CURLOPT_NOPROXY, ""),
      // A User-Agent header of the request replaces it.
      curl_easy_setopt(e, CURLOPT_USERAGENT, std::string(config::kHttpUserAgent).c_str()),
      curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
      // Asks for gzip but leaves the decoding to decodeBody; a range is of the file's own bytes.
      curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, req.rangeFrom ? "identity" : "gzip"),
      curl_easy_setopt(e, CURLOPT_RANGE, req.rangeFrom ? range.c_str() : nullptr),
      curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L),
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L),
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L),
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L),
      curl_easy_setopt(e, CURLOPT_CAINFO,
                       client_->opts.caFile.empty() ? nullptr : client_->opts.caFile.c_str()),
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMillis)),
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, probeIdle > 0 ? 1L : 0L),
      curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, std::max(probeIdle, 1L)),
      curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, std::max(probeIdle / 6, 1L)),
      // A cancelled name lookup leaves its thread behind instead of waiting for it.
      curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L),
      curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText_),
      curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader),
      curl_easy_setopt(e, CURLOPT_HEADERDATA, this),
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody),
      curl_easy_setopt(e, CURLOPT_WRITEDATA, this),
  };
  for (CURLcode c : rc) {
    if (c != CURLE_OK) {
      return requestError(url_, curl_easy_strerror(c));
    }
  }
  return {};
}

template <class Ready>
error curlResponse::driveUntil(Ready ready) {
  for (;;) {
    if (cancel_.fired()) return cancelledError(url_);
    int waitMillis = pollMillis;
    if (stallTimeout_.count() > 0) {
      const auto left = progressAt_ + stallTimeout_ - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) {
        return stallError(url_, stallTimeout_, headersDone_);
      }
      waitMillis = static_cast<int>(std::min<int64_t>(
          pollMillis, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(slot_->multi, &running);
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(slot_->multi, &queued)) {
      if (m->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = m->data.result;
      }
    }
    if (mc == CURLM_OK && !ready() && !done_) {
      mc = curl_multi_poll(slot_->multi, nullptr, 0, waitMillis, nullptr);
    }
    if (mc != CURLM_OK) {
      return requestError(url_, curl_multi_strerror(mc));
    }
    if (ready() || done_) return {};
  }
}

size_t curlResponse::onHeader(char* data, size_t size, size_t count, void* self) {
  auto* r = static_cast<curlResponse*>(self);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (r->headersDone_) return n;  // trailers of a chunked body
  if (startsWith(line, "HTTP/")) {
    r->headers.clear();  // a new response: an interim 1xx one came before
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(r->slot_->easy, CURLINFO_RESPONSE_CODE, &code);
    r->headersDone_ = code >= 200;
    return n;
  }
  addHeaderLine(r->headers, line);
  return n;
}

size_t curlResponse::onBody(char* data, size_t size, size_t count, void* self) {
  auto* r = static_cast<curlResponse*>(self);
  if (r->buffered() >= bodyBufferLimit) {
    r->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;  // libcurl offers the same bytes again after the pause
  }
  // Room for the limit and one more piece from libcurl, so that the buffer never doubles past it.
  if (r->body_.capacity() < bodyBufferLimit)
    r->body_.reserve(bodyBufferLimit + CURL_MAX_WRITE_SIZE);
  r->body_.append(data, size * count);
  r->progressAt_ = std::chrono::steady_clock::now();
  return size * count;
}

result<size_t> curlResponse::readRaw(char* buf, size_t n) {
  if (cancel_.fired()) return fail(cancelledError(url_));
  if (buffered() == 0) {
    body_.clear();
    bodyPos_ = 0;
    // A transfer that ended while paused (a failure or the time-out) keeps its own error.
    if (paused_ && !done_) {
      paused_ = false;
      const CURLcode rc = curl_easy_pause(slot_->easy, CURLPAUSE_CONT);
      if (rc != CURLE_OK) {
        done_ = true;
        result_ = rc;
      }
    }
    if (!done_) {
      // A stall counts from here: the time the reader spent elsewhere is not the server's.
      progressAt_ = std::chrono::steady_clock::now();
      if (auto e = driveUntil([this] { return buffered() > 0; })) return fail(std::move(e));
    }
    if (buffered() == 0) {
      if (result_ == CURLE_OK) return 0;
      return fail(transferError());
    }
  }
  const size_t k = std::min(n, buffered());
  std::memcpy(buf, body_.data() + bodyPos_, k);
  bodyPos_ += k;
  return k;
}

error curlResponse::transferError() const {
  if (result_ == CURLE_PARTIAL_FILE) {
    curl_off_t length = -1;
    curl_off_t got = 0;
    curl_easy_getinfo(slot_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    curl_easy_getinfo(slot_->easy, CURLINFO_SIZE_DOWNLOAD_T, &got);
    if (length >= 0 && got < length) {
      return cutBodyError(url_, static_cast<int64_t>(length - got), static_cast<int64_t>(length));
    }
  }
  // The overall bound running out reads as in the other client; a time-out of libcurl's own
  // (its connect bound on an untimed request) keeps libcurl's words.
  if (result_ == CURLE_OPERATION_TIMEDOUT && timed_) return timeoutError(url_);
  std::string text = curl_easy_strerror(result_);
  if (errorText_[0]) text = fmt::format("{} ({})", text, maskedIn(errorText_, proxy_));
  return requestError(url_, text,
                      result_ == CURLE_OPERATION_TIMEDOUT ? errorKind::timeout : errorKind::plain);
}

}  // namespace

httpClient::httpClient(options opts) : shared_(std::make_shared<shared>(std::move(opts))) {}

std::string httpClient::proxyDescription() const {
  if (shared_->proxies.none()) return "none (direct connections)";
  return "from the environment: " + shared_->proxies.describe();
}

void httpClient::sendNoticesTo(std::function<void(std::string_view)> sink) const {
  shared_->notices.set(std::move(sink));
}

result<httpResponse> httpClient::get(const httpRequest& req) const {
  auto p = std::make_unique<curlResponse>(shared_, req);
  if (auto e = p->start(req, timeout_, stallOnly_)) return fail(std::move(e));
  return httpResponse(std::move(p));
}

}  // namespace ostrune
