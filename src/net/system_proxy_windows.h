// The proxy of the Windows user's own settings (Internet Options), for when the environment names
// none: the manual proxy with its bypass list, or the auto-config script, which WinHTTP itself
// fetches and runs. "Automatically detect settings" (WPAD) is never used: it is slow, and on an
// untrusted network anyone can answer it.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "net/proxy_env.h"

namespace ostrune {

class systemProxy {
 public:
  using clock = std::chrono::steady_clock;
  // How long the auto-config script may take for one host, fetching it included.
  static constexpr std::chrono::seconds kScriptDeadline{10};

  // The current user's settings, read once.
  static systemProxy currentUser();
  systemProxy() = default;

  bool none() const { return manual_.empty() && autoConfigUrl_.empty(); }
  // The settings in force, for the log: user parts masked, the script's address without its
  // query.
  std::string describe() const;

  // The proxy for a request to `url` (at `to`), with its scheme; empty for a direct connection.
  // The auto-config script runs on a helper thread of its own, never under a lock, and its
  // answer is kept for the host for the life of the client. The caller waits for it until
  // `cancel` fires or `deadline` passes, and then gets nothing. When the script fails or takes
  // longer than kScriptDeadline, the manual proxy holds, as it does for Windows' own programs,
  // and without one the request goes direct; `notice` is told so once for the host.
  std::optional<std::string> proxyFor(std::string_view url, const urlOrigin& to,
                                      const cancelToken& cancel,
                                      std::optional<clock::time_point> deadline,
                                      const std::function<void(std::string_view)>& notice) const;

  struct scriptRunner;

 private:
  std::string fromManual(const urlOrigin& to) const;

  std::string manual_;  // WinHTTP's proxy list form
  std::string bypass_;
  std::string autoConfigUrl_;
  std::shared_ptr<scriptRunner> script_;  // shared with the helper threads; set with a script
};

}  // namespace ostrune
