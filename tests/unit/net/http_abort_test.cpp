// Time-outs (overall and stall) and cancellation end a request in every phase: connecting and the
// TLS handshake, waiting for the answer, and reading the body.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "net/http_client.h"
#include "support/loopback_server.h"
#include "support/raw_server.h"
#include "support/stalling_server.h"

namespace ostrune {
namespace {

using namespace std::chrono_literals;
using testing::loopbackServer;
using testing::rawServer;
using testing::readAll;
using testing::requestFor;
using testing::stallingServer;

// Fires `cancel` from another thread once `ready` is released.
std::jthread fireWhen(std::counting_semaphore<>& ready, const cancelToken& cancel) {
  return std::jthread([&] {
    ready.try_acquire_for(10s);
    cancel.fire();
  });
}

// The failure of a request or of its body read; an error saying so when there is none.
error failureOf(result<httpResponse> res) {
  if (!res) return res.error();
  auto body = readAll(*res);
  if (body) return error::make("no failure: the body arrived whole");
  return body.error();
}

// Each way a request ends short of its answer, with the kind and the words that both clients give
// it, so that the same event reads the same on both systems. The time-outs are all 250 ms.
enum class failureCause { cancelFirst, cancelInStall, stallTimeout, overallTimeout };
struct failureMode {
  const char* path;  // on the stalling server: a stall before the headers or in the body
  failureCause cause;
  const errorKind& kind;
  const char* words;  // after "GET <url>: "
};
const failureMode kFailureModes[] = {
    {"/headers", failureCause::cancelFirst, errorKind::cancelled, "request cancelled"},
    {"/headers", failureCause::cancelInStall, errorKind::cancelled, "request cancelled"},
    {"/body", failureCause::cancelInStall, errorKind::cancelled, "request cancelled"},
    {"/headers", failureCause::stallTimeout, errorKind::timeout,
     "250ms without the answer's headers"},
    {"/body", failureCause::stallTimeout, errorKind::timeout, "250ms without body bytes"},
    {"/headers", failureCause::overallTimeout, errorKind::timeout, "Timeout was reached"},
    {"/body", failureCause::overallTimeout, errorKind::timeout, "Timeout was reached"},
};

TEST(HttpClientFailure, EachModeHasItsKindAndWords) {
  for (const failureMode& m : kFailureModes) {
    stallingServer s;
    const std::string url = s.srv.url(m.path);
    const auto row = fmt::format("{} ({})", m.path, static_cast<int>(m.cause));
    cancelToken cancel;
    if (m.cause == failureCause::cancelFirst) cancel.fire();
    std::jthread canceller;
    if (m.cause == failureCause::cancelInStall) canceller = fireWhen(s.stalled, cancel);
    httpClient client;
    if (m.cause == failureCause::stallTimeout) client = client.withStallTimeout(250ms);
    if (m.cause == failureCause::overallTimeout) client = client.withTimeout(250ms);
    const error e = failureOf(client.get(requestFor(url, cancel)));
    EXPECT_EQ(e.kind(), m.kind) << row << ": " << e.message();
    EXPECT_EQ(e.message(), fmt::format("GET {}: {}", url, m.words)) << row;
    // Giving up on a step still under way hands control back at once: the server still stalls.
    EXPECT_EQ(s.wentOn.load(), 0) << row;
  }
}

// Both kinds of time-out bound the wait for the headers and a body that stops coming.
struct timeoutKind {
  const char* name;
  httpClient (httpClient::*with)(std::chrono::nanoseconds) const;
};
const timeoutKind kTimeoutKinds[] = {{"overall", &httpClient::withTimeout},
                                     {"stall", &httpClient::withStallTimeout}};

TEST(HttpClientTimeout, CoversTheWaitForTheHeaders) {
  stallingServer s;
  for (const timeoutKind& k : kTimeoutKinds) {
    auto res = (httpClient().*k.with)(200ms).get(requestFor(s.srv.url("/headers")));
    ASSERT_FALSE(res) << k.name;
    EXPECT_EQ(res.error().kind(), errorKind::timeout) << k.name << ": " << res.error().message();
  }
}

TEST(HttpClientTimeout, CoversABodyThatStops) {
  stallingServer s;
  for (const timeoutKind& k : kTimeoutKinds) {
    auto res = (httpClient().*k.with)(300ms).get(requestFor(s.srv.url("/body")));
    ASSERT_TRUE(res) << k.name << ": " << res.error().message();
    auto body = readAll(*res);
    ASSERT_FALSE(body) << k.name;
    EXPECT_EQ(body.error().kind(), errorKind::timeout) << k.name << ": " << body.error().message();
    // The error stays: the body does not resume after it.
    char c;
    EXPECT_EQ(res->read(&c, 1).error().kind(), errorKind::timeout) << k.name;
  }
}

TEST(HttpClientTimeout, ZeroMeansNone) {
  loopbackServer srv;
  srv->Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  srv.start();
  auto res = httpClient().withTimeout(0ns).get(requestFor(srv.url("/x")));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(readAll(*res).value(), "ok");
}

// A body of `pieces` pieces of 1000 bytes, one every `gap`: it keeps arriving, slowly.
struct throttledServer {
  throttledServer(int pieces, std::chrono::milliseconds gap) {
    srv->Get("/slow", [pieces, gap](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [pieces, gap](size_t offset, httplib::DataSink& sink) {
                                         if (offset == static_cast<size_t>(pieces) * 1000) {
                                           sink.done();
                                           return true;
                                         }
                                         if (offset > 0) std::this_thread::sleep_for(gap);
                                         return sink.write(std::string(1000, 'p').data(), 1000);
                                       });
    });
    srv.start();
  }
  loopbackServer srv;
};

TEST(HttpClientStallTimeout, LetsABodyThatKeepsArrivingTakeLongerThanTheBound) {
  // 1.5 s of body with a piece every 50 ms: more than the bound in all, far less per stall.
  throttledServer s(30, 50ms);
  auto overall = httpClient().withTimeout(500ms).get(requestFor(s.srv.url("/slow")));
  ASSERT_TRUE(overall) << overall.error().message();
  auto cut = readAll(*overall);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind(), errorKind::timeout);

  auto res = httpClient().withStallTimeout(500ms).get(requestFor(s.srv.url("/slow")));
  ASSERT_TRUE(res) << res.error().message();
  auto body = readAll(*res);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(body->size(), 30000u);
}

TEST(HttpClientStallTimeout, TimeTheReaderSpendsElsewhereIsNoStall) {
  throttledServer s(3, 0ms);
  auto res = httpClient().withStallTimeout(200ms).get(requestFor(s.srv.url("/slow")));
  ASSERT_TRUE(res) << res.error().message();
  std::string buf(1000, '\0');
  size_t total = 0;
  for (;;) {
    std::this_thread::sleep_for(400ms);
    auto n = res->read(buf.data(), buf.size());
    ASSERT_TRUE(n) << n.error().message();
    if (*n == 0) break;
    total += *n;
  }
  EXPECT_EQ(total, 3000u);
}

TEST(HttpClientCancel, EndsTheWaitForTheHeaders) {
  stallingServer s;
  cancelToken cancel;
  auto canceller = fireWhen(s.stalled, cancel);
  auto res = httpClient().get(requestFor(s.srv.url("/headers"), cancel));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind(), errorKind::cancelled) << res.error().message();
}

TEST(HttpClientCancel, EndsABlockedBodyRead) {
  stallingServer s;
  cancelToken cancel;
  auto res = httpClient().get(requestFor(s.srv.url("/body"), cancel));
  ASSERT_TRUE(res) << res.error().message();
  auto canceller = fireWhen(s.stalled, cancel);
  auto body = readAll(*res);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind(), errorKind::cancelled) << body.error().message();
}

TEST(HttpClientCancel, EndsTheTlsHandshake) {
  rawServer listener;
  cancelToken cancel;
  auto canceller = fireWhen(listener.heard, cancel);
  auto res =
      httpClient().get(requestFor(fmt::format("https://127.0.0.1:{}/x", listener.port()), cancel));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind(), errorKind::cancelled) << res.error().message();
}

TEST(HttpClientCancel, AlreadyFiredSendsNothing) {
  rawServer listener;
  cancelToken cancel;
  cancel.fire();
  auto res =
      httpClient().get(requestFor(fmt::format("http://127.0.0.1:{}/x", listener.port()), cancel));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind(), errorKind::cancelled);
  EXPECT_FALSE(listener.heard.try_acquire());
}

}  // namespace
}  // namespace ostrune
