#include "pack/notify.h"

#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/fileio.h"
#include "base/path.h"
#include "base/text.h"
#include "pack/pack_folder.h"
#include "base/base64.h"

namespace ostrune::pack {
namespace {

struct splitURL {
  std::string origin;  // scheme://authority, as httplib's client takes it
  std::string target;  // path and query, "/" when absent
  std::string host;    // without the brackets of an IPv6 address
  std::string port;    // as given, or the scheme's own
};

result<splitURL> parseURL(std::string_view url) {
  const size_t sep = url.find("://");
  const std::string scheme = asciiLower(url.substr(0, sep == std::string_view::npos ? 0 : sep));
  if (sep == std::string_view::npos || (scheme != "http" && scheme != "https")) {
    return fail(fmt::format("{}: not an http:// or https:// URL", url));
  }
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
      return fail(fmt::format("{}: a URL holds no spaces or control characters", url));
    }
  }
  const std::string_view rest = url.substr(sep + 3);
  const size_t slash = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, slash);
  if (authority.empty() || authority.find('@') != std::string_view::npos) {
    return fail(fmt::format("{}: the URL needs a host (and takes no user name)", url));
  }
  std::string target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (target.front() == '?') target.insert(0, "/");
  splitURL out{scheme + "://" + std::string(authority), std::move(target), "", ""};
  const size_t close = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    out.host = std::string(authority.substr(0, colon));
    out.port = std::string(authority.substr(colon + 1));
  } else {
    out.host = std::string(authority);
  }
  if (out.port.empty()) out.port = scheme == "https" ? "443" : "80";
  if (out.host.size() > 2 && out.host.front() == '[')
    out.host = out.host.substr(1, out.host.size() - 2);
  return out;
}

// "127.0.0.1:8090", "[::1]:8090"
std::string hostPort(const splitURL& u) {
  return u.host.find(':') == std::string::npos ? u.host + ":" + u.port
                                               : "[" + u.host + "]:" + u.port;
}

// The client says only that it could not connect; one more attempt of our own finds out why, in
// the words a person would use.
std::string whyNoConnection(const splitURL& u, std::chrono::seconds timeout) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(u.host.c_str(), u.port.c_str(), &hints, &found) != 0 || !found) {
    return fmt::format("the host name {} is not known", u.host);
  }
  int code = 0;
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          found->ai_protocol);
  if (fd < 0) {
    code = errno;
  } else if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    code = errno;
    if (code == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(timeout.count() * 1000));
      socklen_t len = sizeof(code);
      if (ready == 0) {
        code = ETIMEDOUT;
      } else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &len) != 0) {
        code = errno;
      }
    }
  }
  if (fd >= 0) ::close(fd);
  freeaddrinfo(found);
  switch (code) {
    case 0:
      return fmt::format("the connection to {} failed", hostPort(u));
    case ECONNREFUSED:
      return fmt::format("connection refused by {}", hostPort(u));
    case ETIMEDOUT:
      return fmt::format("no connection to {} within {}s", hostPort(u), timeout.count());
    case ENETUNREACH:
    case EHOSTUNREACH:
      return fmt::format("{} cannot be reached from here", hostPort(u));
    default:
      return fmt::format("cannot connect to {}: {}", hostPort(u), std::strerror(code));
  }
}

// What went wrong, as a person would say it; never the client's enum names.
std::string describeFailure(httplib::Error e, const splitURL& u, std::chrono::seconds timeout,
                            std::chrono::steady_clock::duration took) {
  switch (e) {
    case httplib::Error::Connection:
      return whyNoConnection(u, timeout);
    case httplib::Error::ConnectionTimeout:
      return fmt::format("no connection to {} within {}s", hostPort(u), timeout.count());
    case httplib::Error::Read:
      if (took >= timeout) {
        return fmt::format("the publisher at {} did not answer within {}s", hostPort(u),
                           timeout.count());
      }
      return fmt::format("the publisher at {} closed the connection without answering",
                         hostPort(u));
    case httplib::Error::Write:
      return fmt::format("the connection to {} broke while the message was sent", hostPort(u));
    case httplib::Error::SSLServerVerification:
      return "the publisher's certificate is not trusted";
    case httplib::Error::SSLConnection:
      return fmt::format("the TLS handshake with {} failed (is it an https server?)", hostPort(u));
    case httplib::Error::SSLLoadingCerts:
      return "the system's trusted certificates cannot be loaded";
    case httplib::Error::Compression:
      return "the publisher's answer cannot be decompressed";
    default:
      return fmt::format("the request to {} failed", hostPort(u));
  }
}

bool validEventName(std::string_view name) {
  if (name.empty()) return false;
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return static_cast<unsigned char>(c) < ' ' || c == 0x7f; });
}

}  // namespace

error checkNotifyURL(std::string_view url) {
  result<splitURL> parts = parseURL(url);
  return parts ? error() : parts.error();
}

const errorKind notifyUnanswered{"the publisher did not take the message for now"};

std::string notifyData(const notifyRequest& request) {
  if (request.spread.count() <= 0) return request.data;
  return request.data.empty() ? spreadWord(request.spread)
                              : request.data + " " + spreadWord(request.spread);
}

result<std::chrono::seconds> parseSpread(std::string_view text) {
  result<std::chrono::seconds> spread = parseAge("spread", text);
  if (!spread) return spread;
  if (*spread > kMaxEventSpread) {
    return fail(fmt::format("--spread {}: daemons wait at most 5m; give 5m or less", text));
  }
  return spread;
}

error checkEventName(std::string_view name) {
  if (validEventName(name)) return {};
  return error::make(fmt::format("--event \"{}\": an event name is one line of text", name));
}

result<publisherAnswer> sendNotify(const notifyRequest& request) {
  result<splitURL> parts = parseURL(request.url);
  if (!parts) return fail(parts.error());
  if (error e = checkEventName(request.event)) return fail(e);
  httplib::Client client(parts->origin);
  if (!client.is_valid()) return fail(fmt::format("{}: not a usable URL", request.url));
  client.set_connection_timeout(request.timeout);
  client.set_read_timeout(request.timeout);
  client.set_write_timeout(request.timeout);
  client.set_follow_location(false);
  client.enable_server_certificate_verification(true);
  const httplib::Headers headers = {{"X-EventSource-Event", request.event}};
  const auto began = std::chrono::steady_clock::now();
  httplib::Result answer = client.Post(parts->target, headers, notifyData(request), "text/plain");
  if (!answer) {
    const httplib::Error e = answer.error();
    const bool unanswered = e == httplib::Error::Read || e == httplib::Error::Write ||
                            e == httplib::Error::ConnectionTimeout;
    return fail(error::make(fmt::format("{}: {}", request.url,
                                        describeFailure(e, *parts, request.timeout,
                                                        std::chrono::steady_clock::now() - began)),
                            unanswered ? notifyUnanswered : errorKind::plain));
  }
  if (answer->status < 200 || answer->status > 299) {
    std::string body = answer->body.substr(0, 200);
    body.erase(
        std::find_if(body.begin(), body.end(), [](char c) { return c == '\r' || c == '\n'; }),
        body.end());
    const bool notNow = answer->status >= 502 && answer->status <= 504;
    return fail(error::make(fmt::format("{}: the publisher answered HTTP {}{}{}", request.url,
                                        answer->status, body.empty() ? "" : ": ", body),
                            notNow ? notifyUnanswered : errorKind::plain));
  }
  return publisherAnswer{std::move(answer->body),
                         asciiLower(answer->get_header_value("X-Ostrune-Channel")) == "redis"};
}

result<publisherAnswer> notifyWithRetry(const notifyRequest& request, const retryFn& onRetry) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + request.retryFor;
  std::chrono::milliseconds wait = 250ms;
  for (int tries = 1;; ++tries) {
    result<publisherAnswer> answer = sendNotify(request);
    if (answer || !answer.error().is(notifyUnanswered)) return answer;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      if (tries == 1) return answer;
      return fail(fmt::format("{} (tried {} times over {}s)", answer.error().message(), tries,
                              request.retryFor.count()));
    }
    wait = std::min(wait, left);
    if (onRetry) onRetry(answer.error(), wait);
    std::this_thread::sleep_for(wait);
    wait = std::min(wait * 2, std::chrono::milliseconds(4s));
  }
}

std::string subscriberCount(std::string_view answer) {
  constexpr std::string_view label = "active subscribers: ";
  const size_t at = answer.find(label);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = answer.substr(at + label.size());
  return std::string(rest.substr(0, rest.find_first_not_of("0123456789")));
}

}  // namespace ostrune::pack
