// Requests go through the proxy that the environment names, except where NO_PROXY says not to.
// The pack host names end in ".invalid", so only the test's proxy can answer for them.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "net/http_client.h"
#include "proxy_vars.h"
#include "support/loopback_server.h"
#include "support/raw_server.h"

namespace ostrune {
namespace {

using namespace std::chrono_literals;
using testing::getBody;
using testing::loopbackServer;
using testing::proxyVars;
using testing::requestFor;

// An HTTP proxy that answers every request itself and notes the request line's method and target.
struct testProxy {
  testProxy() {
    srv->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      if (!login.empty() && req.get_header_value("Proxy-Authorization") != login) {
        res.status = 407;
        res.set_header("Proxy-Authenticate", "Basic realm=\"test\"");
        return;
      }
      res.set_content("via proxy for " + req.get_header_value("Host"), "text/plain");
    });
    // Noted before the answer is sent: a logger runs after it, when the client may already have
    // asked what the proxy saw.
    srv->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mu);
      requests.push_back(req.method + " " + req.target);
      logins.push_back(req.get_header_value("Proxy-Authorization"));
      return httplib::Server::HandlerResponse::Unhandled;
    });
    srv.start();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return requests;
  }
  std::vector<std::string> loginsSeen() {
    std::lock_guard lock(mu);
    return logins;
  }
  std::string address() const { return fmt::format("127.0.0.1:{}", srv.port()); }

  std::string login;  // when set, the Proxy-Authorization value it asks for
  std::mutex mu;
  std::vector<std::string> requests;
  std::vector<std::string> logins;
  loopbackServer srv;
};

TEST(HttpClientProxy, SendsHttpRequestsThroughHttpProxy) {
  testProxy proxy;
  const proxyVars vars({{"http_proxy", proxy.address()}, {"NO_PROXY", "other.invalid"}});
  auto body = getBody(httpClient(), "http://pack.invalid:8080/x");
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, "via proxy for pack.invalid:8080");
  EXPECT_EQ(proxy.seen(), std::vector<std::string>{"GET http://pack.invalid:8080/x"});
}

// The user and password of the proxy address go to the proxy as Basic credentials, with the
// first request.
TEST(HttpClientProxy, SendsTheCredentialsOfTheProxyAddress) {
  testProxy proxy;
  proxy.login = "Basic bWU6c0BjcmV0";  // me:s@cret
  const proxyVars vars({{"http_proxy", "http://me:s%40cret@" + proxy.address()}});
  auto res = httpClient().withTimeout(5s).get(requestFor("http://pack.invalid:8080/x"));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status(), 200);
  EXPECT_EQ(testing::readAll(*res).value_or(""), "via proxy for pack.invalid:8080");
  // With the first request, not after a refusal.
  EXPECT_EQ(proxy.loginsSeen(), std::vector<std::string>{proxy.login});
}

// A port where nothing listens: the server that had it is gone.
int closedPort() {
  testing::rawServer gone;
  return gone.port();
}

// However the password is written, the start-up line and the error of a request that fails at
// the proxy show the user part as "***" and nothing of the password.
TEST(HttpClientProxy, NoSecretOfTheProxyReachesTheStartupLineOrAnError) {
  struct hostileCase {
    std::string proxy;  // "{}" stands for the port
    std::string shown;  // the address in the start-up line
  };
  const hostileCase cases[] = {
      {"http://opsuser:Pa/ss#1@127.0.0.1:{}", "http://***@127.0.0.1:{}"},
      {"http://opsuser:wh?at@127.0.0.1:{}", "http://***@127.0.0.1:{}"},
      {"http://opsuser:p@ss@127.0.0.1:{}", "http://***@127.0.0.1:{}"},
      {"http://opsuser:p%40ss:w@127.0.0.1:{}", "http://***@127.0.0.1:{}"},
      {"opsuser:Pa/ss#1@127.0.0.1:{}", "http://***@127.0.0.1:{}"},
      {"http://opsuser:Pa/ss#1@[::1]:{}", "http://***@[::1]:{}"},
  };
  for (const hostileCase& c : cases) {
    const int port = closedPort();
    const std::string proxy = fmt::format(fmt::runtime(c.proxy), port);
    const proxyVars vars({{"HTTP_PROXY", proxy}});
    const httpClient client;
    EXPECT_EQ(client.proxyDescription(),
              "from the environment: HTTP_PROXY " + fmt::format(fmt::runtime(c.shown), port))
        << proxy;
    auto res = client.withTimeout(10s).get(requestFor("http://pack.invalid:8080/x"));
    ASSERT_FALSE(res) << proxy;
    for (const char* secret : {"opsuser", "Pa/ss", "wh?at", "p@ss", "p%40ss"}) {
      EXPECT_EQ(res.error().message().find(secret), std::string::npos)
          << proxy << ": " << res.error().message();
    }
  }
}

TEST(HttpClientProxy, TunnelsHttpsRequestsThroughHttpsProxy) {
  testProxy proxy;
  const proxyVars vars({{"HTTPS_PROXY", "http://" + proxy.address()}});
  // The test proxy refuses tunnels; what counts is that the request asked it for one.
  auto res = httpClient().withTimeout(5s).get(requestFor("https://pack.invalid/x"));
  EXPECT_FALSE(res);
  EXPECT_EQ(proxy.seen(), std::vector<std::string>{"CONNECT pack.invalid:443"});
}

struct proxyOnlyCase {
  const char* what;
  std::map<std::string, std::string> vars;
};

// Only the client's own reading of NO_PROXY counts: where it chooses the proxy, libcurl's
// different reading of the same variables must not send the request direct.
TEST(HttpClientProxy, ProxyChosenByTheClientIsUsedWhateverLibcurlWouldRead) {
  std::vector<proxyOnlyCase> cases = {
      {"a leading dot matches only names below it", {{"NO_PROXY", ".pack.invalid"}}},
  };
  if (testing::kProxyNamesHaveCase) {
    cases.push_back({"upper-case NO_PROXY wins over lower-case no_proxy",
                     {{"NO_PROXY", "other.invalid"}, {"no_proxy", "pack.invalid"}}});
  }
  for (const proxyOnlyCase& c : cases) {
    testProxy proxy;
    std::map<std::string, std::string> vars = c.vars;
    vars["http_proxy"] = proxy.address();
    const proxyVars env(vars);
    // An explicit port: WinHTTP under Wine writes the default one into the request line.
    auto body = httpClient().withTimeout(5s).get(requestFor("http://pack.invalid:8080/x"));
    ASSERT_TRUE(body) << c.what << ": " << body.error().message();
    EXPECT_EQ(testing::readAll(*body).value_or(""), "via proxy for pack.invalid:8080") << c.what;
    EXPECT_EQ(proxy.seen(), std::vector<std::string>{"GET http://pack.invalid:8080/x"}) << c.what;
  }
}

TEST(HttpClientProxy, GoesDirectForNoProxyHosts) {
  testProxy proxy;
  const proxyVars vars(
      {{"HTTP_PROXY", proxy.address()}, {"no_proxy", "other.invalid,pack.invalid"}});
  // Direct, the name does not resolve; the time-out only bounds an unusual resolver.
  auto res = httpClient().withTimeout(5s).get(requestFor("http://pack.invalid/x"));
  EXPECT_FALSE(res);
  EXPECT_EQ(proxy.seen(), std::vector<std::string>{});
}

TEST(HttpClientProxy, NeverProxiesLoopback) {
  testProxy proxy;
  loopbackServer origin;
  origin->Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  origin.start();
  const proxyVars vars({{"HTTP_PROXY", proxy.address()}});
  EXPECT_EQ(getBody(httpClient(), origin.url("/x")).value(), "direct");
  EXPECT_EQ(getBody(httpClient(), fmt::format("http://localhost:{}/x", origin.port())).value(),
            "direct");
  EXPECT_EQ(proxy.seen(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ostrune
