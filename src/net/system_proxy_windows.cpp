#include "net/system_proxy_windows.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/config.h"
#include "base/duration.h"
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

// WinHTTP's own bounds on fetching the script; under Wine they do not hold, so the deadline of
// each evaluation is kept by its waiters.
constexpr int scriptStepMillis = 10000;

// What the script said for one host, or why it said nothing.
struct scriptAnswer {
  std::optional<std::string> proxy;  // empty text: direct; nothing: fall back
  std::string failure;
};

// One host's evaluation, shared by its helper thread and the requests that wait for it.
struct evaluation {
  std::mutex mu;
  std::condition_variable changed;
  systemProxy::clock::time_point until;  // the script's own deadline
  bool done = false;                     // guarded by mu
  scriptAnswer answer;                   // guarded by mu; final once done
  bool told = false;                     // guarded by mu: the fallback has been reported
};

void finish(evaluation& ev, scriptAnswer a) {
  std::lock_guard lock(ev.mu);
  if (!ev.done) {
    ev.done = true;
    ev.answer = std::move(a);
  }
  ev.changed.notify_all();
}

}  // namespace

struct systemProxy::scriptRunner {
  explicit scriptRunner(std::string address) : url(std::move(address)) {}
  ~scriptRunner() {
    if (session) WinHttpCloseHandle(session);
  }

  // A synchronous session of its own for the evaluations, opened on first use.
  HINTERNET openSession() {
    if (session) return session;
    const std::wstring agent = toWide(config::kHttpUserAgent).value();
    session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
    if (session) {
      WinHttpSetTimeouts(session, scriptStepMillis, scriptStepMillis, scriptStepMillis,
                         scriptStepMillis);
    }
    return session;
  }

  // Runs the script for `target` on the calling thread; it may never return (a script that
  // loops, a server that never answers).
  scriptAnswer ask(const std::wstring& target, const urlOrigin& to) const {
    auto script = toWide(url);
    if (!script) return {std::nullopt, "has an address that is not valid text"};
    // The script named in the settings only: no WPAD discovery, and never the user's logon
    // credentials offered to whoever serves it.
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script->c_str();
    options.fAutoLogonIfChallenged = FALSE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session, target.c_str(), &options, &info)) {
      return {std::nullopt, fmt::format("failed (WinHTTP {})", GetLastError())};
    }
    const std::string list = takeGlobal(info.lpszProxy);
    const std::string bypass = takeGlobal(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || list.empty()) return {"", {}};
    if (bypassedBy(bypass, to)) return {"", {}};
    return {proxyFromList(list, to.scheme), {}};
  }

  const std::string url;
  std::mutex mu;
  HINTERNET session = nullptr;                                  // guarded by mu
  std::map<std::string, std::shared_ptr<evaluation>> byOrigin;  // guarded by mu
};

systemProxy systemProxy::currentUser() {
  systemProxy p;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return p;
  p.manual_ = takeGlobal(config.lpszProxy);
  p.bypass_ = takeGlobal(config.lpszProxyBypass);
  p.autoConfigUrl_ = takeGlobal(config.lpszAutoConfigUrl);
  if (!p.autoConfigUrl_.empty()) p.script_ = std::make_shared<scriptRunner>(p.autoConfigUrl_);
  return p;
}

std::string systemProxy::describe() const {
  if (none()) return "none";
  std::string out;
  if (!autoConfigUrl_.empty()) {
    out = fmt::format("auto-config script {}", maskedAutoConfigUrl(autoConfigUrl_));
  }
  if (!manual_.empty()) {
    if (!out.empty()) out += ", when it fails ";
    out += fmt::format("proxy {}", maskedProxyList(manual_));
    if (!bypass_.empty()) out += fmt::format(" except {}", bypass_);
  }
  return out;
}

std::string systemProxy::fromManual(const urlOrigin& to) const {
  if (manual_.empty() || bypassedBy(bypass_, to)) return {};
  return proxyFromList(manual_, to.scheme);
}

std::optional<std::string> systemProxy::proxyFor(
    std::string_view url, const urlOrigin& to, const cancelToken& cancel,
    std::optional<clock::time_point> deadline,
    const std::function<void(std::string_view)>& notice) const {
  if (to.scheme != "http" && to.scheme != "https") return "";
  if (!script_) return fromManual(to);
  std::shared_ptr<evaluation> ev;
  {
    std::lock_guard lock(script_->mu);
    std::shared_ptr<evaluation>& slot =
        script_->byOrigin[fmt::format("{}://[{}]:{}", to.scheme, to.host, to.port)];
    if (!slot) {
      slot = std::make_shared<evaluation>();
      slot->until = clock::now() + kScriptDeadline;
      auto target = toWide(url);
      HINTERNET session = script_->openSession();
      if (!target || !session) {
        finish(*slot, {std::nullopt, "could not be started"});
      } else {
        try {
          std::thread([runner = script_, ev = slot, target = std::move(*target), to] {
            finish(*ev, runner->ask(target, to));
          }).detach();
        } catch (const std::system_error&) {
          finish(*slot, {std::nullopt, "could not be started"});
        }
      }
    }
    ev = slot;
  }
  // Declared before the lock, so that it ends after the lock is released: its callback takes it.
  const cancelToken::subscription wake = cancel.onFire([ev] {
    std::lock_guard lock(ev->mu);
    ev->changed.notify_all();
  });
  std::unique_lock lock(ev->mu);
  const clock::time_point until = deadline ? std::min(*deadline, ev->until) : ev->until;
  ev->changed.wait_until(lock, until, [&] { return ev->done || cancel.fired(); });
  if (!ev->done) {
    if (cancel.fired() || clock::now() < ev->until) return std::nullopt;
    ev->done = true;
    ev->answer = {std::nullopt,
                  fmt::format("gave no answer within {}",
                              formatDuration(std::chrono::nanoseconds(kScriptDeadline)))};
  }
  if (ev->answer.proxy) return *ev->answer.proxy;
  const bool tell = !std::exchange(ev->told, true);
  const std::string failure = ev->answer.failure;
  lock.unlock();
  std::string fallback = fromManual(to);
  if (tell && notice) {
    notice(fmt::format(
        "proxy: the auto-config script {} {} for {}; {}", maskedAutoConfigUrl(autoConfigUrl_),
        failure, to.host,
        fallback.empty() ? "connecting directly" : "using the proxy " + maskedProxy(fallback)));
  }
  return fallback;
}

}  // namespace ostrune
