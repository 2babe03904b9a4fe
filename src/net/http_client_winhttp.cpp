// The HTTP client on WinHTTP's asynchronous API. Each step (send, wait for the headers, ask what
// has arrived, read it) is started on the caller's thread and completed by WinHTTP's callback
// (winhttp_request_windows.h); the caller waits on its own condition, which the callback, a
// cancellation or the deadline ends. So a cancel hands control back at once in every phase, also
// where closing a handle does not end a pending operation at once (Wine). (Wine also blocks
// inside a call while a chunked body stalls; Windows' asynchronous calls return at once.) The
// sessions, one per proxy choice and keep-alive probe time, are in winhttp_session_windows.h.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "base/base64.h"
#include "base/system_error.h"
#include "base/text.h"
#include "base/win32_text_windows.h"
#include "net/http_client.h"
#include "net/http_errors.h"
#include "net/http_response_impl.h"
#include "net/winhttp_errors_windows.h"
#include "net/winhttp_request_windows.h"
#include "net/winhttp_session_windows.h"

namespace ostrune {
namespace {

using clock = std::chrono::steady_clock;

// The steps of a request without a time-out still end by themselves, so that an abandoned one
// (cancelled while WinHTTP works on it) frees its connection. The body of such a request has no
// bound: an event stream may stay quiet for as long as its server likes.
constexpr auto untimedStep = std::chrono::seconds(300);
// WinHTTP's own step time-outs sit this far beyond the caller's deadline, which thus decides.
constexpr auto stepMargin = std::chrono::seconds(1);

// The header lines after the status line; a folded line continues the header before it.
headerList parseHeaderBlock(std::string_view raw) {
  headerList out;
  bool statusLine = true;
  while (!raw.empty()) {
    const size_t end = raw.find('\n');
    const std::string_view line = raw.substr(0, end);
    raw = end == std::string_view::npos ? std::string_view{} : raw.substr(end + 1);
    if (std::exchange(statusLine, false)) continue;
    addHeaderLine(out, line);
  }
  return out;
}

int stepMillis(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d + stepMargin).count();
  return static_cast<int>(std::min<int64_t>(ms, INT_MAX));
}

class winhttpResponse final : public httpResponse::impl {
 public:
  winhttpResponse(std::shared_ptr<httpClient::shared> client, const httpRequest& req)
      : impl(req), client_(std::move(client)), cancel_(*req.cancel) {}
  ~winhttpResponse() override { abandon(); }

  // Sends the request and waits until the status line and the headers have arrived.
  error start(const httpRequest& req, std::chrono::nanoseconds timeout, bool stallOnly);

 private:
  error open(const requestTarget& target, HINTERNET session);
  error configure(const httpRequest& req);
  // Basic credentials for the proxy, sent with the first request as libcurl does.
  error sendCredentials(const proxyCredentials& login, bool tunnelled);
  error receiveHeaders();
  // Runs one asynchronous step: `call` starts it, the callback or the end of the wait ends it.
  template <class Call>
  result<DWORD> step(Call call);
  // Notes the body's length, which WinHTTP does not check, and sets up its decoding.
  error beginBody();
  result<size_t> readRaw(char* buf, size_t n) override;
  void readFailed() override { abandon(); }
  // WinHTTP found no more body bytes: the end, or a transfer error when the length says so.
  result<size_t> endOfBody();
  std::optional<clock::time_point> deadline() const;
  // The deadline ran out: the whole exchange's time-out, or a stall under a stall time-out.
  error deadlineError() const;
  error failure(DWORD code) const;
  // Closes the request. Closing does not wait for a step still under way (Wine's neither), and
  // the request's state lives on until WinHTTP is done with it.
  void abandon();

  std::shared_ptr<httpClient::shared> client_;
  const cancelToken& cancel_;
  std::chrono::nanoseconds timeout_{0};
  bool stallOnly_ = false;
  clock::time_point started_;
  internetHandle connection_;
  HINTERNET request_ = nullptr;
  requestState* state_ = nullptr;  // owned by the request handle's callback
  cancelToken::subscription wake_;
  DWORD available_ = 0;  // body bytes WinHTTP holds that have not been read
  bool headersDone_ = false;
  bool ended_ = false;
  int64_t contentLength_ = -1;  // of the body as sent; -1 when the headers give none
  int64_t received_ = 0;        // body bytes as sent, before any decoding
};

void winhttpResponse::abandon() {
  wake_ = {};  // the cancellation no longer reaches the state
  state_ = nullptr;
  if (HINTERNET request = std::exchange(request_, nullptr)) WinHttpCloseHandle(request);
  connection_.reset();
}

std::optional<clock::time_point> winhttpResponse::deadline() const {
  if (timeout_ <= std::chrono::nanoseconds::zero()) return std::nullopt;
  // Under a stall time-out the bound restarts with each step of the body.
  const auto from = stallOnly_ && headersDone_ ? clock::now() : started_;
  return from + std::chrono::duration_cast<clock::duration>(timeout_);
}

error winhttpResponse::deadlineError() const {
  return stallOnly_ ? stallError(url_, timeout_, headersDone_) : timeoutError(url_);
}

error winhttpResponse::failure(DWORD code) const {
  // The connection closing inside a body reads as the other client's cut transfer, whatever
  // framing the body had.
  if (headersDone_ && code == ERROR_WINHTTP_CONNECTION_ERROR) {
    return cutBodyError(url_, contentLength_ - received_, contentLength_);
  }
  const DWORD flags = state_ ? state_->secureFlags.load() : 0;
  return requestError(url_, fmt::format("{} (WinHTTP {})", winhttpFailureText(code, flags), code),
                      isWinhttpTimeout(code) ? errorKind::timeout : errorKind::plain);
}

template <class Call>
result<DWORD> winhttpResponse::step(Call call) {
  if (cancel_.fired()) return fail(cancelledError(url_));
  // A step that would complete at once still ends when the time is up.
  const auto until = deadline();
  if (until && clock::now() >= *until) return fail(deadlineError());
  state_->begin();
  if (!call()) return fail(failure(GetLastError()));
  requestState::outcome o;
  switch (state_->wait(until, o)) {
    case requestState::ending::interrupted:
      return fail(cancelledError(url_));
    case requestState::ending::deadline:
      return fail(deadlineError());
    case requestState::ending::completed:
      break;
  }
  if (o.error) return fail(failure(o.error));
  return o.value;
}

error winhttpResponse::start(const httpRequest& req, std::chrono::nanoseconds timeout,
                             bool stallOnly) {
  timeout_ = timeout;
  stallOnly_ = stallOnly;
  started_ = clock::now();
  if (cancel_.fired()) return cancelledError(url_);
  // The target goes over as ASCII that WinHTTP sends as it is (see open).
  const std::string wire = withEncodedPath(req.url);
  auto origin = parseOrigin(wire);
  if (!origin) return origin.error();
  auto target = crackTarget(wire);
  if (!target) return target.error();
  // An auto-config script is awaited under the request's own cancellation and deadline.
  const std::optional<std::string> chosen = client_->proxyFor(wire, *origin, cancel_, deadline());
  if (!chosen) return cancel_.fired() ? cancelledError(url_) : deadlineError();
  const std::string& proxy = *chosen;
  auto session = client_->session(proxy, req.keepAliveProbe);
  if (!session) {
    return maskedIn(
        error::wrap(fmt::format("GET {}: {}", url_, session.error().message()), session.error()),
        proxy);
  }
  if (auto e = open(*target, *session)) return e;
  if (auto e = configure(req)) return e;
  if (const auto login = credentialsOf(proxy)) {
    if (auto e = sendCredentials(*login, target->secure)) return e;
  }
  wake_ = cancel_.onFire([s = state_] { s->interrupt(); });
  if (auto sent = step([&] {
        return WinHttpSendRequest(request_, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                  WINHTTP_NO_REQUEST_DATA, 0, 0,
                                  reinterpret_cast<DWORD_PTR>(state_));
      });
      !sent) {
    return sent.error();
  }
  // An interim 1xx answer (early hints, say) is followed by the final one.
  do {
    if (auto got = step([&] { return WinHttpReceiveResponse(request_, nullptr); }); !got) {
      return got.error();
    }
    if (auto e = receiveHeaders()) return e;
  } while (status >= 100 && status < 200 && status != 101);
  headersDone_ = true;
  return beginBody();
}

error winhttpResponse::open(const requestTarget& target, HINTERNET session) {
  connection_.reset(WinHttpConnect(session, target.host.c_str(), target.port, 0));
  if (!connection_) return windowsError(fmt::format("GET {}", url_), GetLastError());
  // The path is already percent-encoded ASCII: WinHTTP must neither escape it again nor convert
  // it through a code page, whose default on Windows is not documented to be UTF-8.
  const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                      WINHTTP_FLAG_NULL_CODEPAGE | (target.secure ? WINHTTP_FLAG_SECURE : 0);
  HINTERNET h = WinHttpOpenRequest(connection_.get(), L"GET", target.path.c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (!h) return windowsError(fmt::format("GET {}", url_), GetLastError());
  auto* s = new requestState;
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(s);
  const DWORD wanted = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                       WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;
  if (!WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
      WinHttpSetStatusCallback(h, onRequestStatus, wanted, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    const DWORD code = GetLastError();
    WinHttpCloseHandle(h);  // no callback registered: nothing else frees the state
    delete s;
    return windowsError(fmt::format("GET {}", url_), code);
  }
  request_ = h;
  state_ = s;
  return {};
}

error winhttpResponse::configure(const httpRequest& req) {
  const auto bodyStep = stepMillis(timeout_);
  const int headerStep =
      timeout_ > std::chrono::nanoseconds::zero() ? bodyStep : stepMillis(untimedStep);
  // 0 is no bound: an untimed body, an event stream for example, may pause for as long as it likes.
  const int receive = timeout_ > std::chrono::nanoseconds::zero() ? bodyStep : 0;
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  DWORD noCookies = WINHTTP_DISABLE_COOKIES;
  DWORD headerWait = static_cast<DWORD>(headerStep);
  const bool ok =
      WinHttpSetOption(request_, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) &&
      WinHttpSetOption(request_, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies) &&
      WinHttpSetTimeouts(request_, headerStep, headerStep, headerStep, receive) &&
      WinHttpSetOption(request_, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headerWait,
                       sizeof headerWait);
  if (!ok) return windowsError(fmt::format("GET {}", url_), GetLastError());
  std::vector<std::pair<std::string, std::string>> lines = req.headers;
  // zlib decodes on every system: WinHTTP's own decompression is missing from some of them. A
  // range is of the file's own bytes.
  if (req.rangeFrom) {
    lines.emplace_back("Accept-Encoding", "identity");
    lines.emplace_back("Range", fmt::format("bytes={}-", *req.rangeFrom));
  } else {
    lines.emplace_back("Accept-Encoding", "gzip");
  }
  for (const auto& [name, value] : lines) {
    auto line = toWide(fmt::format("{}: {}", name, value));
    if (!line) return error::wrap(fmt::format("GET {}: header {}", url_, name), line.error());
    const DWORD flags = WINHTTP_ADDREQ_FLAG_ADD |
                        (sameHeaderName(name, "User-Agent") ? WINHTTP_ADDREQ_FLAG_REPLACE : 0);
    if (!WinHttpAddRequestHeaders(request_, line->c_str(), static_cast<DWORD>(line->size()),
                                  flags)) {
      return windowsError(fmt::format("GET {}: header {}", url_, name), GetLastError());
    }
  }
  return {};
}

error winhttpResponse::sendCredentials(const proxyCredentials& login, bool tunnelled) {
  const auto failed = [&](DWORD code) {
    return windowsError(fmt::format("GET {}: proxy credentials", url_), code);
  };
  if (!tunnelled) {
    // A plain request goes to the proxy itself, so the header is the proxy's. WinHTTP's own
    // credentials would go only after a refusal, the first request carrying an empty header.
    const result<std::wstring> line =
        toWide("Proxy-Authorization: Basic " + encodeBase64(login.user + ":" + login.password));
    if (!line) return error::wrap(fmt::format("GET {}: proxy credentials", url_), line.error());
    if (!WinHttpAddRequestHeaders(request_, line->c_str(), static_cast<DWORD>(line->size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return failed(GetLastError());
    }
    return {};
  }
  // Through a tunnel the request's headers reach the server, never the proxy: the tunnel's own
  // request carries WinHTTP's credentials.
  auto user = toWide(login.user);
  auto password = toWide(login.password);
  if (!user || !password ||
      !WinHttpSetCredentials(request_, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                             user->c_str(), password->c_str(), nullptr)) {
    return failed(GetLastError());
  }
  return {};
}

error winhttpResponse::receiveHeaders() {
  DWORD code = 0;
  DWORD size = sizeof code;
  if (!WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
    return windowsError(fmt::format("GET {}: status", url_), GetLastError());
  }
  status = code;
  size = 0;
  WinHttpQueryHeaders(request_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return windowsError(fmt::format("GET {}: headers", url_), GetLastError());
  }
  raw.resize(size / sizeof(wchar_t));
  headers = parseHeaderBlock(fromWide(raw));
  return {};
}

error winhttpResponse::beginBody() {
  // WinHTTP ends a body that the server cut short like a whole one: the length is checked here.
  const bool bodyless = status == 204 || status == 304;
  if (const auto length = parseInt64(headerValue(headers, "Content-Length"));
      !bodyless && length.value && *length.value >= 0 &&
      headerValue(headers, "Transfer-Encoding").empty()) {
    contentLength_ = *length.value;
  }
  return decodeBody();
}

result<size_t> winhttpResponse::readRaw(char* buf, size_t n) {
  if (ended_ || n == 0) return 0;
  if (available_ == 0) {
    // A read larger than what has arrived would wait for the rest: ask first.
    auto got = step([&] { return WinHttpQueryDataAvailable(request_, nullptr); });
    if (!got) return fail(got.error());
    available_ = *got;
    if (available_ == 0) return endOfBody();
  }
  const DWORD want = static_cast<DWORD>(std::min<size_t>({n, available_, readBufferSize}));
  auto got = step([&] { return WinHttpReadData(request_, state_->buffer, want, nullptr); });
  if (!got) return fail(got.error());
  available_ -= std::min(*got, available_);
  if (*got == 0) return endOfBody();
  received_ += *got;
  std::memcpy(buf, state_->buffer, *got);
  return *got;
}

result<size_t> winhttpResponse::endOfBody() {
  if (contentLength_ >= 0 && received_ < contentLength_) {
    return fail(cutBodyError(url_, contentLength_ - received_, contentLength_));
  }
  ended_ = true;
  return 0;
}

}  // namespace

httpClient::httpClient(options opts) : shared_(std::make_shared<shared>(std::move(opts))) {}

std::string httpClient::proxyDescription() const {
  if (!shared_->proxies.none()) return "from the environment: " + shared_->proxies.describe();
  if (!shared_->system.none()) return "from the system settings: " + shared_->system.describe();
  return "none (direct connections)";
}

void httpClient::sendNoticesTo(std::function<void(std::string_view)> sink) const {
  shared_->notices.set(std::move(sink));
}

result<httpResponse> httpClient::get(const httpRequest& req) const {
  if (!shared_->opts.caFile.empty()) {
    return fail(requestError(req.url, "a CA file is not supported here; the system store decides"));
  }
  auto p = std::make_unique<winhttpResponse>(shared_, req);
  if (auto e = p->start(req, timeout_, stallOnly_)) return fail(std::move(e));
  return httpResponse(std::move(p));
}

}  // namespace ostrune
