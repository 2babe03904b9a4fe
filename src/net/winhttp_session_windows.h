// The WinHTTP client's shared part: its options, its proxy choice and its table of sessions, one
// per proxy choice and TCP keep-alive probe time. Sessions are opened per proxy choice since a
// per-request proxy option is not honoured everywhere; WinHTTP pools connections per session, and
// keep-alive is a session option too.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/http_client.h"
#include "net/notice_sink.h"
#include "net/proxy_env.h"
#include "net/system_proxy_windows.h"
#include "net/winhttp_request_windows.h"

namespace ostrune {

struct httpClient::shared {
  // The environment first; only when it names no proxy, the user's system settings.
  explicit shared(options o)
      : opts(std::move(o)),
        proxies(proxyEnv::fromEnvironment()),
        system(proxies.none() ? systemProxy::currentUser() : systemProxy()) {}

  // The proxy for a request, as systemProxy::proxyFor: nothing when `cancel` fired or `deadline`
  // passed while the auto-config script was awaited.
  std::optional<std::string> proxyFor(
      std::string_view url, const urlOrigin& to, const cancelToken& cancel,
      std::optional<systemProxy::clock::time_point> deadline) const {
    if (!proxies.none() || system.none() || proxyChoice::isLoopback(to)) {
      return proxies.proxyFor(to);
    }
    return system.proxyFor(url, to, cancel, deadline,
                           [this](std::string_view line) { notices.tell(line); });
  }

  // The session for one proxy choice ("" for direct connections) and keep-alive probe time,
  // opened on first use.
  result<HINTERNET> session(const std::string& proxy, std::chrono::seconds probe);

  const options opts;
  const proxyChoice proxies;
  const systemProxy system;
  noticeSink notices;
  std::mutex mu;
  std::map<std::pair<std::string, int64_t>, internetHandle> sessions;  // guarded by mu
};

}  // namespace ostrune
