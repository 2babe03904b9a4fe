#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/cancel.h"
#include "base/config.h"
#include "daemon/event_stream.h"
#include "fixtures/daemon_fixture.h"
#include "fixtures/event_stream_server.h"
#include "protocol/line_reader.h"
#include "support/virtual_clock.h"
#include "updater/settings.h"

namespace ostrune {
namespace {

using namespace std::chrono_literals;
using testing::daemonFixture;
using testing::eventStreamServer;
using testing::opened;
using testing::refused;
using testing::streamAnswer;

using events = std::vector<std::pair<std::string, std::string>>;

// Built from the calendar, not strftime: the names must not follow a locale.
std::string httpDate(std::chrono::sys_seconds t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(t - day);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT",
                     kDays[std::chrono::weekday(day).c_encoding()], unsigned(ymd.day()),
                     kMonths[unsigned(ymd.month()) - 1], int(ymd.year()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

struct listenOutcome {
  bool connected;
  error err;
  events got;
};

class ListenSSE : public ::testing::Test {
 protected:
  listenOutcome listen(const cancelToken& cancel = cancelToken::never()) {
    listenOutcome out{};
    auto [connected, err] =
        listenSSE(fixture.u, cancel, url, [&](const std::string& name, const std::string& data) {
          out.got.emplace_back(name, data);
          ++dispatched;
        });
    out.connected = connected;
    out.err = std::move(err);
    return out;
  }
  void answerAlways(streamAnswer a) {
    server.script([a](size_t) { return a; });
  }

  std::atomic<size_t> dispatched{0};  // events that reached the callback so far
  eventStreamServer server;
  testing::virtualClock& clock = testing::keptForProcess<testing::virtualClock>();
  daemonFixture fixture{server.origin(), clock};
  const std::string url = server.origin() + std::string(config::kEventsPath);
};

TEST_F(ListenSSE, ReadsTheOpenStreamAndReportsItsEnd) {
  answerAlways(
      opened(": hello\r\n"
             "event: manifest_updated\r\ndata: {\"revision\": 1070}\r\n\r\n"
             "data: one\ndata: two\n\n"
             "event: update\ndata: ignored by the daemon, not here\n\n"));
  const listenOutcome out = listen();
  EXPECT_TRUE(out.connected);
  EXPECT_TRUE(out.err.is(lineReader::endOfStream));
  EXPECT_EQ(out.err.message(), "EOF");
  EXPECT_EQ(out.got, (events{{"manifest_updated", "{\"revision\": 1070}"},
                             {"message", "one\ntwo"},
                             {"update", "ignored by the daemon, not here"}}));
  EXPECT_EQ(fixture.status()["state"], "sse_connected");
  EXPECT_EQ(fixture.status()["detail"], url);
  EXPECT_TRUE(fixture.hasLogged("SSE connected"));
}

TEST_F(ListenSSE, SendsExactlyTheThreeStreamHeaders) {
  answerAlways(opened());
  listen();
  const auto requests = server.streamRequests();
  ASSERT_EQ(requests.size(), 1u);
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"accept", "text/event-stream"},
           {"cache-control", "no-cache"},
           {"user-agent", "OstruneBackgroundUpdaterNative/2.0.1"}}) {
    const auto [first, last] = requests[0].equal_range(name);
    ASSERT_EQ(std::distance(first, last), 1) << name;
    EXPECT_EQ(first->second, value) << name;
  }
}

TEST_F(ListenSSE, EmptyStreamConnectsAndEndsWithoutEvents) {
  answerAlways(opened());
  const listenOutcome out = listen();
  EXPECT_TRUE(out.connected);
  EXPECT_TRUE(out.err.is(lineReader::endOfStream));
  EXPECT_TRUE(out.got.empty());
  EXPECT_EQ(fixture.status()["state"], "sse_connected");
}

TEST_F(ListenSSE, RefusalCarriesStatusAndRetryAfterAndWritesNothing) {
  // An HTTP date ten minutes after the clock's time: the wait keeps its fraction of a second.
  const auto wallNow = clock.wallNow();
  const auto dateSeconds = std::chrono::floor<std::chrono::seconds>(wallNow) + 10min;
  const std::string date = httpDate(dateSeconds);
  struct refusalCase {
    streamAnswer answer;
    int64_t status;
    std::chrono::nanoseconds retryAfter;
    std::string message;
  };
  const std::vector<refusalCase> cases = {
      {refused(503), 503, 0ns, "SSE HTTP 503"},
      {refused(429, "90"), 429, 90s, "SSE HTTP 429 (Retry-After 1m30s)"},
      {refused(429, " 0 "), 429, 0ns, "SSE HTTP 429"},
      {refused(429, date), 429,
       std::chrono::duration_cast<std::chrono::nanoseconds>(dateSeconds - wallNow), ""},
      {refused(301), 301, 0ns, "SSE HTTP 301"},
      {refused(204), 204, 0ns, "SSE HTTP 204"},
  };
  for (const refusalCase& c : cases) {
    answerAlways(c.answer);
    const listenOutcome out = listen();
    EXPECT_FALSE(out.connected) << c.status;
    ASSERT_TRUE(out.err.is(errorKind::httpStatus)) << c.status;
    EXPECT_EQ(out.err.statusCode(), c.status);
    EXPECT_EQ(out.err.retryAfter(), c.retryAfter) << c.status;
    if (!c.message.empty()) {
      EXPECT_EQ(out.err.message(), c.message);
    }
  }
  EXPECT_TRUE(fixture.status().empty());
  EXPECT_TRUE(fixture.log().empty());
}

TEST_F(ListenSSE, RedirectIsNotFollowed) {
  answerAlways(refused(302));
  server.setFile("/elsewhere", "data: x\n\n");
  const listenOutcome out = listen();
  EXPECT_EQ(out.err.statusCode(), 302);
  EXPECT_EQ(server.requestCount("/elsewhere"), 0u);
}

TEST_F(ListenSSE, CancellingAnOpenStreamDispatchesWhatWasCollected) {
  answerAlways(opened("data: first\n\ndata: unfinished\n", true));
  const cancelToken cancel;
  auto outcome = std::async(std::launch::async, [&] { return listen(cancel); });
  // Both events came in one write: once the first is through, the second is read and unended.
  testing::waitUntil([&] { return dispatched > 0; }, "the first event");
  cancel.fire();
  const listenOutcome out = outcome.get();
  EXPECT_TRUE(out.connected);
  EXPECT_TRUE(out.err.is(errorKind::cancelled)) << out.err.message();
  EXPECT_EQ(out.got, (events{{"message", "first"}, {"message", "unfinished"}}));
}

TEST_F(ListenSSE, OverlongLineEndsTheStream) {
  answerAlways(opened("data: before\n\ndata: " + std::string(300000, 'x') + "\n\ndata: after\n\n"));
  const listenOutcome out = listen();
  EXPECT_TRUE(out.connected);
  EXPECT_TRUE(out.err.is(lineReader::lineTooLong)) << out.err.message();
  EXPECT_EQ(out.got, (events{{"message", "before"}}));
}

TEST_F(ListenSSE, OverlongEventEndsTheStreamWithoutReachingTheCallback) {
  std::string unended;
  for (int i = 0; i < 300; ++i) unended += "data: " + std::string(4000, 'x') + "\n";
  answerAlways(opened("data: before\n\n" + unended + "\ndata: after\n\n"));
  const listenOutcome out = listen();
  EXPECT_TRUE(out.connected);
  EXPECT_TRUE(out.err.is(lineReader::lineTooLong)) << out.err.message();
  EXPECT_EQ(out.got, (events{{"message", "before"}}));
}

TEST_F(ListenSSE, MuchThatDecodesToNothingEndsTheStream) {
  // gzip of empty deflate blocks: 2 MiB on the wire that decode to nothing, then one event.
  std::string body("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
  while (body.size() < (2u << 20)) body.append("\0\0\0\xff\xff", 5);
  streamAnswer a = opened(body);
  a.contentEncoding = "gzip";
  answerAlways(a);
  const listenOutcome out = listen();
  EXPECT_TRUE(out.connected);
  EXPECT_THAT(out.err.message(),
              ::testing::HasSubstr("more than 1048576 bytes of body decoded to nothing"));
  EXPECT_TRUE(out.got.empty());
}

TEST(ListenSSEWithoutServer, ConnectionFailureIsTheClientsError) {
  std::string origin;
  {
    eventStreamServer gone;  // a port that was just free and is closed again
    origin = gone.origin();
  }
  daemonFixture fixture(origin);
  const auto [connected, err] = listenSSE(
      fixture.u, cancelToken::never(), origin + std::string(config::kEventsPath),
      [](const std::string&, const std::string&) { ADD_FAILURE() << "no event expected"; });
  EXPECT_FALSE(connected);
  EXPECT_TRUE(err);
  EXPECT_FALSE(err.is(errorKind::httpStatus));
}

}  // namespace
}  // namespace ostrune
