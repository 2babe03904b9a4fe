#include "net/system_proxy_windows.h"

#include <utility>

#include "base/config.h"
#include "base/win32_text_windows.h"

namespace ostrune {
namespace {

// Takes a string WinHTTP allocated, freeing it.
std::string takeGlobal(LPWSTR s) {
  if (!s) return {};
  std::string out = fromWide(s);
  GlobalFree(s);
  return out;
}

// The script's answer and fetch each end by themselves within this.
constexpr int scriptStepMillis = 10000;

}  // namespace

systemProxy systemProxy::currentUser() {
  systemProxy p;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return p;
  p.manual_ = takeGlobal(config.lpszProxy);
  p.bypass_ = takeGlobal(config.lpszProxyBypass);
  p.autoConfigUrl_ = takeGlobal(config.lpszAutoConfigUrl);
  return p;
}

systemProxy::systemProxy(systemProxy&& o) noexcept
    : manual_(std::move(o.manual_)),
      bypass_(std::move(o.bypass_)),
      autoConfigUrl_(std::move(o.autoConfigUrl_)),
      scriptSession_(std::exchange(o.scriptSession_, nullptr)) {}

systemProxy::~systemProxy() {
  if (scriptSession_) WinHttpCloseHandle(scriptSession_);
}

std::string systemProxy::describe() const {
  if (none()) return "none";
  std::string out;
  if (!autoConfigUrl_.empty()) out = fmt::format("auto-config script {}", autoConfigUrl_);
  if (!manual_.empty()) {
    if (!out.empty()) out += ", when it fails ";
    out += fmt::format("proxy {}", manual_);
    if (!bypass_.empty()) out += fmt::format(" except {}", bypass_);
  }
  return out;
}

std::string systemProxy::fromManual(const urlOrigin& to) const {
  if (manual_.empty() || bypassedBy(bypass_, to)) return {};
  return proxyFromList(manual_, to.scheme);
}

std::string systemProxy::proxyFor(std::string_view url, const urlOrigin& to) const {
  if (to.scheme != "http" && to.scheme != "https") return {};
  if (autoConfigUrl_.empty()) return fromManual(to);
  auto wideUrl = toWide(url);
  auto script = toWide(autoConfigUrl_);
  if (!wideUrl || !script) return fromManual(to);
  WINHTTP_PROXY_INFO info{};
  {
    std::lock_guard lock(mu_);
    if (!scriptSession_) {
      const std::wstring agent = toWide(config::kHttpUserAgent).value();
      scriptSession_ = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
      if (!scriptSession_) return fromManual(to);
      WinHttpSetTimeouts(scriptSession_, scriptStepMillis, scriptStepMillis, scriptStepMillis,
                         scriptStepMillis);
    }
    // The script named in the settings only: no WPAD discovery, and never the user's logon
    // credentials offered to whoever serves it.
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script->c_str();
    options.fAutoLogonIfChallenged = FALSE;
    if (!WinHttpGetProxyForUrl(scriptSession_, wideUrl->c_str(), &options, &info)) {
      return fromManual(to);
    }
  }
  const std::string list = takeGlobal(info.lpszProxy);
  const std::string bypass = takeGlobal(info.lpszProxyBypass);
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || list.empty()) return {};
  if (bypassedBy(bypass, to)) return {};
  return proxyFromList(list, to.scheme);
}

}  // namespace ostrune
