// The proxy of the Windows user's own settings (Internet Options), for when the environment names
// none: the manual proxy with its bypass list, or the auto-config script, which WinHTTP itself
// fetches and runs. "Automatically detect settings" (WPAD) is never used: it is slow, and on an
// untrusted network anyone can answer it.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <mutex>
#include <string>
#include <string_view>

#include "net/proxy_env.h"

namespace ostrune {

class systemProxy {
 public:
  // The current user's settings, read once.
  static systemProxy currentUser();
  systemProxy() = default;
  systemProxy(const systemProxy&) = delete;
  systemProxy& operator=(const systemProxy&) = delete;
  systemProxy(systemProxy&& o) noexcept;
  ~systemProxy();

  bool none() const { return manual_.empty() && autoConfigUrl_.empty(); }
  // The settings in force, for the log.
  std::string describe() const;
  // The proxy for a request to `url` (at `to`), with its scheme; empty for a direct connection.
  // When the auto-config script cannot be fetched or run, the manual proxy holds, as it does for
  // Windows' own programs, and without one the request goes direct.
  std::string proxyFor(std::string_view url, const urlOrigin& to) const;

 private:
  std::string fromManual(const urlOrigin& to) const;

  std::string manual_;  // WinHTTP's proxy list form
  std::string bypass_;
  std::string autoConfigUrl_;
  // A synchronous session of its own for the script's evaluation, opened on first use.
  mutable std::mutex mu_;
  mutable HINTERNET scriptSession_ = nullptr;
};

}  // namespace ostrune
