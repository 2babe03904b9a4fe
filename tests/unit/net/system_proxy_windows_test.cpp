// The proxy on Windows: the environment first, then the current user's own settings as Internet
// Options keep them in the registry (the manual proxy with its bypass list, or an auto-config
// script that WinHTTP runs); never WPAD. A proxy WinHTTP cannot speak to fails at once, saying so.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/cancel.h"

#include "net/http_client.h"
#include "proxy_vars.h"
#include "support/loopback_server.h"
#include "support/raw_server.h"
#include "support/user_proxy_settings_windows.h"

namespace ostrune {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::loopbackServer;
using testing::proxyVars;
using testing::requestFor;
using testing::userProxySettings;

// An HTTP proxy that answers every request itself and notes the request line's target.
struct noteProxy {
  noteProxy() {
    srv->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu);
        targets.push_back(req.target);
      }
      res.set_content("via proxy", "text/plain");
    });
    srv.start();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return targets;
  }
  std::string address() const { return fmt::format("127.0.0.1:{}", srv.port()); }

  std::mutex mu;
  std::vector<std::string> targets;
  loopbackServer srv;
};

// The body through the proxy, or the error text; ".invalid" names resolve nowhere, so only a
// proxy answers for them.
std::string fetch(const httpClient& client, const std::string& url) {
  auto res = client.withTimeout(5s).get(requestFor(url));
  if (!res) return "error: " + res.error().message();
  return testing::readAll(*res).value_or("error: body");
}

TEST(WinHttpSystemProxy, TakesTheUsersManualProxyAndItsBypassList) {
  const proxyVars none({});
  noteProxy proxy;
  const userProxySettings settings(userProxySettings::manual | userProxySettings::direct,
                                   proxy.address(), "<local>;*.other.invalid", "");
  const httpClient client;
  EXPECT_EQ(client.proxyDescription(),
            fmt::format("from the system settings: proxy {} except <local>;*.other.invalid",
                        proxy.address()));
  EXPECT_EQ(fetch(client, "http://pack.invalid:8080/x"), "via proxy");
  EXPECT_THAT(fetch(client, "http://cdn.other.invalid:8080/x"), HasSubstr("error"));
  EXPECT_THAT(fetch(client, "http://intranet:8080/x"), HasSubstr("error"));
  EXPECT_EQ(proxy.seen(), std::vector<std::string>{"http://pack.invalid:8080/x"});
}

TEST(WinHttpSystemProxy, TheEnvironmentComesFirst) {
  noteProxy fromEnv;
  noteProxy fromSystem;
  const proxyVars vars({{"HTTP_PROXY", fromEnv.address()}});
  const userProxySettings settings(userProxySettings::manual, fromSystem.address(), "", "");
  const httpClient client;
  EXPECT_EQ(client.proxyDescription(),
            fmt::format("from the environment: HTTP_PROXY http://{}", fromEnv.address()));
  EXPECT_EQ(fetch(client, "http://pack.invalid:8080/x"), "via proxy");
  EXPECT_EQ(fromEnv.seen().size(), 1u);
  EXPECT_EQ(fromSystem.seen().size(), 0u);
}

TEST(WinHttpSystemProxy, RunsTheAutoConfigScriptAndNeverDetects) {
  const proxyVars none({});
  noteProxy proxy;
  loopbackServer scripts;
  scripts->Get("/proxy.pac", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(fmt::format("function FindProxyForURL(url, host) {{\n"
                                "  if (host == \"direct.invalid\") return \"DIRECT\";\n"
                                "  return \"PROXY {}\";\n}}\n",
                                proxy.address()),
                    "application/x-ns-proxy-autoconfig");
  });
  scripts.start();
  const std::string scriptUrl = scripts.url("/proxy.pac");
  {
    const userProxySettings settings(userProxySettings::script | userProxySettings::direct, "", "",
                                     scriptUrl);
    const httpClient client;
    EXPECT_EQ(client.proxyDescription(),
              "from the system settings: auto-config script " + scriptUrl);
    EXPECT_EQ(fetch(client, "http://pack.invalid:8080/x"), "via proxy");
    EXPECT_THAT(fetch(client, "http://direct.invalid:8080/x"), HasSubstr("error"));
    EXPECT_EQ(proxy.seen(), std::vector<std::string>{"http://pack.invalid:8080/x"});
  }
  // "Automatically detect settings" alone: no proxy at all.
  const userProxySettings detectOnly(userProxySettings::detect | userProxySettings::direct, "", "",
                                     "");
  EXPECT_EQ(httpClient().proxyDescription(), "none (direct connections)");
}

// The user's settings as the log shows them: no user part and no script query.
TEST(WinHttpSystemProxy, TheSettingsInTheLogCarryNoSecret) {
  const proxyVars none({});
  const userProxySettings settings(
      userProxySettings::script | userProxySettings::manual | userProxySettings::direct,
      "http=ops:S3cret@proxy.corp:3128;https=ops:Pa/ss#1@proxy.corp:3129", "<local>",
      "http://ops:S3cret@pac.corp/proxy.pac?token=S3cret");
  EXPECT_EQ(httpClient().proxyDescription(),
            "from the system settings: auto-config script http://***@pac.corp/proxy.pac, when it "
            "fails proxy http=***@proxy.corp:3128;https=***@proxy.corp:3129 except <local>");
}

// A script that loops, or a server that never sends it, holds no request past its time-out or
// its cancellation; once the script's own deadline has passed the manual proxy is used, and one
// line says so. A script that fails falls back at once.
TEST(WinHttpSystemProxy, AnAutoConfigScriptThatNeverAnswersHoldsNoRequest) {
  const proxyVars none({});
  noteProxy proxy;
  loopbackServer scripts;
  scripts->Get("/loop.pac", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("function FindProxyForURL(url, host) { while (true) {} }",
                    "application/x-ns-proxy-autoconfig");
  });
  scripts.start();
  testing::rawServer silent;
  struct scriptCase {
    const char* what;
    std::string url;
    bool answers;  // the script fails at once instead of hanging
    const char* said;
  };
  const scriptCase cases[] = {
      {"a script that loops", scripts.url("/loop.pac"), false, "gave no answer within 10s"},
      {"a script server that never answers",
       fmt::format("http://127.0.0.1:{}/proxy.pac", silent.port()), false,
       "gave no answer within 10s"},
      {"a script that is not there", scripts.url("/missing.pac"), true, "failed (WinHTTP "},
  };
  for (const scriptCase& c : cases) {
    const userProxySettings settings(
        userProxySettings::script | userProxySettings::manual | userProxySettings::direct,
        proxy.address(), "", c.url);
    const httpClient client;
    std::mutex mu;
    std::vector<std::string> notes;
    client.sendNoticesTo([&](std::string_view line) {
      std::lock_guard lock(mu);
      notes.emplace_back(line);
    });
    if (!c.answers) {
      auto timed = client.withTimeout(1s).get(requestFor("http://pack.invalid:8080/x"));
      ASSERT_FALSE(timed) << c.what;
      EXPECT_TRUE(timed.error().is(errorKind::timeout))
          << c.what << ": " << timed.error().message();
      cancelToken cancel;
      httpRequest untimed = requestFor("http://pack.invalid:8080/x");
      untimed.cancel = &cancel;
      std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        cancel.fire();
      });
      auto cancelled = client.get(untimed);
      stopper.join();
      ASSERT_FALSE(cancelled) << c.what;
      EXPECT_TRUE(cancelled.error().is(errorKind::cancelled))
          << c.what << ": " << cancelled.error().message();
    }
    for (int i = 0; i < 2; ++i) {
      auto res = client.withTimeout(60s).get(requestFor("http://pack.invalid:8080/x"));
      ASSERT_TRUE(res) << c.what << ": " << res.error().message();
      EXPECT_EQ(testing::readAll(*res).value_or(""), "via proxy") << c.what;
    }
    std::lock_guard lock(mu);
    ASSERT_EQ(notes.size(), 1u) << c.what;
    EXPECT_THAT(notes[0], HasSubstr(c.said)) << c.what;
    EXPECT_THAT(notes[0], HasSubstr("for pack.invalid; using the proxy http://" + proxy.address()))
        << c.what;
  }
}

// WinHTTP speaks only plain HTTP to a proxy: an https:// one fails before anything is sent.
TEST(WinHttpSystemProxy, RefusesAnHttpsProxyAtOnce) {
  testing::rawServer listener;
  const proxyVars vars(
      {{"HTTPS_PROXY", fmt::format("https://me:secret@127.0.0.1:{}", listener.port())}});
  auto res = httpClient().get(requestFor("https://pack.invalid/x"));
  ASSERT_FALSE(res);
  EXPECT_THAT(res.error().message(), HasSubstr("not https://"));
  EXPECT_THAT(res.error().message(), ::testing::Not(HasSubstr("secret")));
  EXPECT_FALSE(listener.heard.try_acquire_for(100ms));
}

}  // namespace
}  // namespace ostrune
