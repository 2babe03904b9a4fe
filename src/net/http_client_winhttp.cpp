// The HTTP client on WinHTTP's asynchronous API. Each step (send, wait for the headers, ask what
// has arrived, read it) is started on the caller's thread and completed by WinHTTP's callback;
// the caller waits on its own condition, which the callback, a cancellation or the deadline ends.
// So a cancel hands control back at once in every phase, also where closing a handle does not
// end a pending operation at once (Wine). (Wine also blocks inside a call while a chunked body
// stalls; Windows' asynchronous calls return at once.) Sessions are opened per proxy choice, since
// a per-request proxy option is not honoured everywhere; WinHTTP pools connections per session.
// TCP keep-alive is a session option too, so each probe time has sessions of its own.
#include <winsock2.h>  // first: the keep-alive settings' types

#include <mstcpip.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/config.h"
#include "base/system_error.h"
#include "base/text.h"
#include "base/win32_text.h"
#include "net/content_decoding.h"
#include "net/http_headers.h"
#include "net/http_client.h"
#include "net/proxy_env.h"
#include "net/system_proxy_windows.h"
#include "net/winhttp_errors.h"

namespace ostrune {
namespace {

using clock = std::chrono::steady_clock;

// Body bytes fetched in one read, at most.
constexpr DWORD readBufferSize = 64 * 1024;
// The steps of a request without a time-out still end by themselves, so that an abandoned one
// (cancelled while WinHTTP works on it) frees its connection. The body of such a request has no
// bound: an event stream may stay quiet for as long as its server likes.
constexpr auto untimedStep = std::chrono::seconds(300);
// WinHTTP's own step time-outs sit this far beyond the caller's deadline, which thus decides.
constexpr auto stepMargin = std::chrono::seconds(1);
// Windows 10 2004 and later take the TCP keep-alive of a session's connections; older systems and
// Wine refuse it. Not in every SDK's header.
constexpr DWORD optionTcpKeepAlive = 152;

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

struct internetCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using internetHandle = std::unique_ptr<void, internetCloser>;

int stepMillis(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d + stepMargin).count();
  return static_cast<int>(std::min<int64_t>(ms, INT_MAX));
}

// What the caller and WinHTTP's callback share for one request. The callback frees it when the
// request handle closes, which may be after the caller gave up on the request.
class requestState {
 public:
  struct outcome {
    DWORD value = 0;  // bytes available or read
    DWORD error = 0;  // a WinHTTP or Winsock code; 0 for success
  };
  enum class ending { completed, interrupted, deadline };

  void begin() {
    std::lock_guard lock(mu_);
    done_ = false;
  }
  void complete(outcome o) {
    std::lock_guard lock(mu_);
    out_ = o;
    done_ = true;
    changed_.notify_all();
  }
  void interrupt() {
    std::lock_guard lock(mu_);
    interrupted_ = true;
    changed_.notify_all();
  }
  // Waits for the step under way; `deadline` empty waits without a bound.
  ending wait(std::optional<clock::time_point> deadline, outcome& o) {
    std::unique_lock lock(mu_);
    const auto over = [&] { return done_ || interrupted_; };
    if (deadline) {
      if (!changed_.wait_until(lock, *deadline, over)) return ending::deadline;
    } else {
      changed_.wait(lock, over);
    }
    if (interrupted_) return ending::interrupted;
    o = out_;
    return ending::completed;
  }

  // Written only by WinHTTP while a read is under way, so it must outlive an abandoned request.
  char buffer[readBufferSize];
  std::atomic<DWORD> secureFlags = 0;

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool done_ = false;
  bool interrupted_ = false;
  outcome out_;
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* s = reinterpret_cast<requestState*>(context);
  if (!s) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      s->complete({});
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      s->complete({*static_cast<DWORD*>(info), 0});
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      s->complete({length, 0});
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      s->secureFlags = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const DWORD code = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      s->complete({0, code ? code : static_cast<DWORD>(ERROR_WINHTTP_INTERNAL_ERROR)});
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete s;
      break;
    default:
      break;
  }
}

// The parts of an http or https address that WinHTTP asks for.
struct requestTarget {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query, without a fragment
  bool secure = false;
};

result<requestTarget> crack(std::string_view url) {
  auto wide = toWide(url);
  if (!wide) return fail(wide.error());
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  parts.dwSchemeLength = DWORD(-1);
  if (!WinHttpCrackUrl(wide->c_str(), static_cast<DWORD>(wide->size()), 0, &parts)) {
    return fail(fmt::format("GET {}: unsupported or malformed address", url));
  }
  requestTarget t;
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  t.port = parts.nPort;
  t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  t.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  extra.erase(std::min(extra.find(L'#'), extra.size()));
  t.path += extra;
  if (t.path.empty() || t.path.front() != L'/') t.path.insert(0, L"/");
  return t;
}

}  // namespace

struct httpClient::shared {
  // The environment first; only when it names no proxy, the user's system settings.
  explicit shared(options o)
      : opts(std::move(o)),
        proxies(proxyEnv::fromEnvironment()),
        system(proxies.none() ? systemProxy::currentUser() : systemProxy()) {}

  std::string proxyFor(std::string_view url, const urlOrigin& to) const {
    if (!proxies.none() || system.none() || proxyChoice::isLoopback(to)) {
      return proxies.proxyFor(to);
    }
    return system.proxyFor(url, to);
  }

  // The session for one proxy choice ("" for direct connections) and keep-alive probe time,
  // opened on first use.
  result<HINTERNET> session(const std::string& proxy, std::chrono::seconds probe);

  const options opts;
  const proxyChoice proxies;
  const systemProxy system;
  std::mutex mu;
  std::map<std::pair<std::string, int64_t>, internetHandle> sessions;
};

result<HINTERNET> httpClient::shared::session(const std::string& proxy,
                                              std::chrono::seconds probe) {
  std::lock_guard lock(mu);
  const auto key = std::pair(proxy, static_cast<int64_t>(probe.count()));
  if (auto it = sessions.find(key); it != sessions.end()) return it->second.get();
  std::wstring named;
  if (!proxy.empty()) {
    // WinHTTP speaks plain HTTP to a proxy, named as host:port without a scheme; credentials
    // go with each request (see start).
    auto origin = parseOrigin(proxy);
    if (!origin) return fail(origin.error());
    if (origin->scheme != "http") {
      return fail(fmt::format(
          "proxy {}: WinHTTP speaks only plain HTTP to a proxy, not {}://; name an http:// proxy",
          withoutPassword(proxy), origin->scheme));
    }
    const bool v6 = origin->host.contains(':');
    auto wide = toWide(v6 ? fmt::format("[{}]:{}", origin->host, origin->port)
                          : fmt::format("{}:{}", origin->host, origin->port));
    if (!wide) return fail(wide.error());
    named = std::move(*wide);
  }
  const std::wstring agent = toWide(config::kHttpUserAgent).value();
  HINTERNET h = WinHttpOpen(
      agent.c_str(), proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
      proxy.empty() ? WINHTTP_NO_PROXY_NAME : named.c_str(), WINHTTP_NO_PROXY_BYPASS,
      WINHTTP_FLAG_ASYNC);
  if (!h) return fail(windowsError("WinHttpOpen", GetLastError()));
  if (probe > std::chrono::seconds::zero()) {
    // Where the system refuses the option the request goes on without probes: a half-open
    // connection is then noticed only by the caller's own time-outs.
    const auto ms = [](std::chrono::seconds d) {
      return static_cast<ULONG>(std::min<int64_t>(d.count(), INT_MAX / 1000) * 1000);
    };
    tcp_keepalive k{1, ms(probe), ms(std::max(probe / 6, std::chrono::seconds(1)))};
    WinHttpSetOption(h, optionTcpKeepAlive, &k, sizeof k);
  }
  sessions.emplace(key, internetHandle(h));
  return h;
}

class httpResponse::impl {
 public:
  impl(std::shared_ptr<httpClient::shared> client, std::string url, const cancelToken& cancel)
      : client_(std::move(client)), url_(std::move(url)), cancel_(cancel) {}
  impl(const impl&) = delete;
  impl& operator=(const impl&) = delete;
  ~impl() { abandon(); }

  // Sends the request and waits until the status line and the headers have arrived.
  error start(const httpRequest& req, std::chrono::nanoseconds timeout, bool stallOnly);
  result<size_t> read(char* buf, size_t n);

  int64_t status = 0;
  headerList headers;

 private:
  error open(const requestTarget& target, HINTERNET session);
  error configure(const httpRequest& req);
  error receiveHeaders();
  // Runs one asynchronous step: `call` starts it, the callback or the end of the wait ends it.
  template <class Call>
  result<DWORD> step(Call call);
  // Sets up the decoding of a gzip body from the final answer's headers.
  error decodeBody();
  // Up to `n` bytes of the body as sent; 0 at its end.
  result<size_t> readRaw(char* buf, size_t n);
  // WinHTTP found no more body bytes: the end, or a transfer error when the length says so.
  result<size_t> endOfBody();
  std::optional<clock::time_point> deadline() const;
  error failure(DWORD code) const;
  // Closes the request; its state lives on until WinHTTP is done with it.
  void abandon();

  std::shared_ptr<httpClient::shared> client_;
  const std::string url_;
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
  bool stepPending_ = false;  // the caller stopped waiting for a step that has not completed
  bool ended_ = false;
  int64_t contentLength_ = -1;  // of the body as sent; -1 when the headers give none
  int64_t received_ = 0;        // body bytes as sent, before any decoding
  std::optional<contentDecoder> decoder_;  // set when the body comes gzip encoded
  error failed_;                           // once set, every further read returns it
};

void httpResponse::impl::abandon() {
  wake_ = {};  // the cancellation no longer reaches the state
  state_ = nullptr;
  HINTERNET request = std::exchange(request_, nullptr);
  if (!request) return;
  if (!stepPending_) {
    WinHttpCloseHandle(request);
    connection_.reset();
    return;
  }
  // Closing a request whose step is still under way can wait for that step to end (Wine does),
  // and the caller must get control back at once.
  std::thread([request, connection = std::move(connection_)]() mutable {
    WinHttpCloseHandle(request);
    connection.reset();
  }).detach();
}

std::optional<clock::time_point> httpResponse::impl::deadline() const {
  if (timeout_ <= std::chrono::nanoseconds::zero()) return std::nullopt;
  // Under a stall time-out the bound restarts with each step of the body.
  const auto from = stallOnly_ && headersDone_ ? clock::now() : started_;
  return from + std::chrono::duration_cast<clock::duration>(timeout_);
}

error httpResponse::impl::failure(DWORD code) const {
  const DWORD flags = state_ ? state_->secureFlags.load() : 0;
  return error::make(
      fmt::format("GET {}: {} (WinHTTP {})", url_, winhttpFailureText(code, flags), code),
      isWinhttpTimeout(code) ? errorKind::timeout : errorKind::plain);
}

template <class Call>
result<DWORD> httpResponse::impl::step(Call call) {
  const auto cancelled = [&] {
    return error::make(fmt::format("GET {}: request cancelled", url_), errorKind::cancelled);
  };
  const auto timedOut = [&] {
    return error::make(fmt::format("GET {}: Timeout was reached", url_), errorKind::timeout);
  };
  if (cancel_.fired()) return fail(cancelled());
  // A step that would complete at once still ends when the overall time is up.
  const auto until = deadline();
  if (until && clock::now() >= *until) return fail(timedOut());
  state_->begin();
  if (!call()) return fail(failure(GetLastError()));
  requestState::outcome o;
  switch (state_->wait(until, o)) {
    case requestState::ending::interrupted:
      return fail(cancelled());
    case requestState::ending::deadline:
      return fail(
          error::make(fmt::format("GET {}: Timeout was reached", url_), errorKind::timeout));
    case requestState::ending::completed:
      break;
  }
  if (o.error) return fail(failure(o.error));
  return o.value;
}

error httpResponse::impl::start(const httpRequest& req, std::chrono::nanoseconds timeout,
                                bool stallOnly) {
  timeout_ = timeout;
  stallOnly_ = stallOnly;
  started_ = clock::now();
  if (cancel_.fired()) {
    return error::make(fmt::format("GET {}: request cancelled", url_), errorKind::cancelled);
  }
  // The target goes over as ASCII that WinHTTP sends as it is (see open).
  const std::string wire = withEncodedPath(req.url);
  auto origin = parseOrigin(wire);
  if (!origin) return origin.error();
  auto target = crack(wire);
  if (!target) return target.error();
  const std::string proxy = client_->proxyFor(wire, *origin);
  auto session = client_->session(proxy, req.keepAliveProbe);
  if (!session) {
    return error::wrap(fmt::format("GET {}: {}", url_, session.error().message()),
                       session.error());
  }
  if (auto e = open(*target, *session)) return e;
  if (auto e = configure(req)) return e;
  if (const auto login = credentialsOf(proxy)) {
    // Basic, sent with the first request as libcurl does; WinHTTP answers a challenge with it too.
    auto user = toWide(login->user);
    auto password = toWide(login->password);
    if (!user || !password ||
        !WinHttpSetCredentials(request_, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                               user->c_str(), password->c_str(), nullptr)) {
      return windowsError(fmt::format("GET {}: proxy credentials", url_), GetLastError());
    }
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
  return decodeBody();
}

error httpResponse::impl::open(const requestTarget& target, HINTERNET session) {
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
      WinHttpSetStatusCallback(h, onStatus, wanted, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    const DWORD code = GetLastError();
    WinHttpCloseHandle(h);  // no callback registered: nothing else frees the state
    delete s;
    return windowsError(fmt::format("GET {}", url_), code);
  }
  request_ = h;
  state_ = s;
  return {};
}

error httpResponse::impl::configure(const httpRequest& req) {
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
  // zlib decodes on every system: WinHTTP's own decompression is missing from some of them.
  lines.emplace_back("Accept-Encoding", "gzip");
  for (const auto& [name, value] : lines) {
    auto line = toWide(fmt::format("{}: {}", name, value));
    if (!line) return error::wrap(fmt::format("GET {}: header {}", url_, name), line.error());
    const DWORD flags =
        WINHTTP_ADDREQ_FLAG_ADD | (sameHeaderName(name, "User-Agent") ? WINHTTP_ADDREQ_FLAG_REPLACE : 0);
    if (!WinHttpAddRequestHeaders(request_, line->c_str(), static_cast<DWORD>(line->size()),
                                  flags)) {
      return windowsError(fmt::format("GET {}: header {}", url_, name), GetLastError());
    }
  }
  return {};
}

error httpResponse::impl::receiveHeaders() {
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

error httpResponse::impl::decodeBody() {
  // WinHTTP ends a body that the server cut short like a whole one: the length is checked here.
  const bool bodyless = status == 204 || status == 304;
  if (const auto length = parseInt64(headerValue(headers, "Content-Length"));
      !bodyless && length.value && *length.value >= 0 &&
      headerValue(headers, "Transfer-Encoding").empty()) {
    contentLength_ = *length.value;
  }
  auto decoder = takeBodyDecoder(
      headers, [this](char* buf, size_t n) { return readRaw(buf, n); }, "GET " + url_);
  if (!decoder) return decoder.error();
  decoder_ = std::move(*decoder);
  return {};
}

result<size_t> httpResponse::impl::readRaw(char* buf, size_t n) {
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

result<size_t> httpResponse::impl::endOfBody() {
  if (contentLength_ >= 0 && received_ < contentLength_) {
    return fail(cutBodyError(url_, contentLength_ - received_, contentLength_));
  }
  ended_ = true;
  return 0;
}

result<size_t> httpResponse::impl::read(char* buf, size_t n) {
  if (failed_) return fail(failed_);
  result<size_t> got = decoder_ ? decoder_->read(buf, n) : readRaw(buf, n);
  if (!got) {
    failed_ = got.error();
    abandon();
  }
  return got;
}

httpResponse::httpResponse(std::unique_ptr<impl> p) : p_(std::move(p)) {}
httpResponse::httpResponse(httpResponse&&) noexcept = default;
httpResponse& httpResponse::operator=(httpResponse&&) noexcept = default;
httpResponse::~httpResponse() = default;

int64_t httpResponse::status() const { return p_->status; }

std::string httpResponse::header(std::string_view name) const {
  return headerValue(p_->headers, name);
}

result<size_t> httpResponse::read(char* buf, size_t n) { return p_->read(buf, n); }

httpClient::httpClient() : httpClient(options{}) {}

httpClient::httpClient(options opts) : shared_(std::make_shared<shared>(std::move(opts))) {}

std::string httpClient::proxyDescription() const {
  if (!shared_->proxies.none()) return "from the environment: " + shared_->proxies.describe();
  if (!shared_->system.none()) return "from the system settings: " + shared_->system.describe();
  return "none (direct connections)";
}

result<httpResponse> httpClient::get(const httpRequest& req) const {
  if (!shared_->opts.caFile.empty()) {
    return fail(
        fmt::format("GET {}: a CA file is not supported here; the system store decides", req.url));
  }
  auto p = std::make_unique<httpResponse::impl>(shared_, req.url, *req.cancel);
  if (auto e = p->start(req, timeout_, stallOnly_)) return fail(std::move(e));
  return httpResponse(std::move(p));
}

}  // namespace ostrune
