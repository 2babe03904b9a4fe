// First: the keep-alive settings' types, which must come before <windows.h>.
#include <winsock2.h>

#include <mstcpip.h>

#include "net/winhttp_session_windows.h"

#include <algorithm>
#include <climits>

#include "base/config.h"
#include "base/system_error.h"
#include "base/win32_text_windows.h"

namespace ostrune {
namespace {

// Windows 10 2004 and later take the TCP keep-alive of a session's connections; older systems and
// Wine refuse it. Not in every SDK's header.
constexpr DWORD optionTcpKeepAlive = 152;

}  // namespace

result<HINTERNET> httpClient::shared::session(const std::string& proxy,
                                              std::chrono::seconds probe) {
  std::lock_guard lock(mu);
  const auto key = std::pair(proxy, static_cast<int64_t>(probe.count()));
  if (auto it = sessions.find(key); it != sessions.end()) return it->second.get();
  std::wstring named;
  if (!proxy.empty()) {
    // WinHTTP speaks plain HTTP to a proxy, named as host:port without a scheme; credentials
    // go with each request.
    auto origin = parseOrigin(proxyEndpoint(proxy));
    if (!origin) return fail(origin.error());
    if (origin->scheme != "http") {
      return fail(fmt::format(
          "proxy {}: WinHTTP speaks only plain HTTP to a proxy, not {}://; name an http:// proxy",
          maskedProxy(proxy), origin->scheme));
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

}  // namespace ostrune
