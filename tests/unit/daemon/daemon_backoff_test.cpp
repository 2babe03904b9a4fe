#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/fileio.h"
#include "daemon/daemon.h"
#include "fixtures/daemon_fixture.h"
#include "fixtures/event_stream_server.h"
#include "platform/platform.h"
#include "platform/writer_lock.h"
#include "support/virtual_clock.h"
#include "updater/settings.h"

namespace ostrune {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using testing::after;
using testing::daemonFixture;
using testing::opened;
using testing::refused;
using testing::streamAnswer;

struct statusSeen {
  std::string state;
  std::string detail;
  bool operator==(const statusSeen&) const = default;
};

// The daemon run on the test's thread with a clock that only its loop moves: the timer and the
// heartbeat stay quiet, and every wait of the loop passes at once and is recorded.
class DaemonBackoff : public ::testing::Test {
 protected:
  DaemonBackoff() {
    clock.onSleep([this](nanoseconds) {
      const auto s = fixture.status();
      seen.push_back(
          {s.count("state") ? s.at("state") : "", s.count("detail") ? s.at("detail") : ""});
      if (afterSleep) afterSleep(clock.waits().size());
    });
  }

  // Answers the stream requests with `answers` in turn, the first one once the pass at start
  // has failed (the manifest answers 503), and switches background updating off during the last
  // one; then runs the daemon until it stops.
  error runWith(std::vector<streamAnswer> answers) {
    answers.front().before = [this, next = answers.front().before] {
      // The log, not the status: a fast failing pass can write "error" before the loop writes
      // "sse_connecting" over it.
      testing::waitUntil([this] { return fixture.hasLogged("update failed (daemon start): "); },
                         "the pass at start to fail");
      std::lock_guard lock(mu);
      markerWhileRunning = readFile(fixture.paths().markerFile).value_or("");
      if (next) next();
    };
    answers.back().before = [this, next = answers.back().before] {
      if (next) next();
      fixture.switchOff();
    };
    server.script([answers](size_t i) { return i < answers.size() ? answers[i] : refused(503); });
    return runDaemon(fixture.u);
  }

  void expectStoppedCleanly() {
    EXPECT_TRUE(fixture.hasLogged("daemon stopped: background update disabled"));
    EXPECT_FALSE(std::filesystem::exists(fixture.paths().markerFile));
    singleInstance again = acquireSingleInstance(fixture.paths().gameDir);
    EXPECT_FALSE(again.busy);
    EXPECT_FALSE(again.err) << again.err.message();
    again.release();
  }

  testing::eventStreamServer server;
  testing::virtualClock& clock = testing::keptForProcess<testing::virtualClock>();
  daemonFixture fixture{server.origin(), clock};
  const std::string eventsURL = server.origin() + std::string(config::kEventsPath);
  std::vector<statusSeen> seen;  // the background status at each wait
  std::function<void(size_t waitsSoFar)> afterSleep;
  std::mutex mu;
  std::string markerWhileRunning;  // guarded by mu: written on the server's thread
};

TEST_F(DaemonBackoff, RefusedConnectionsWaitTwiceAsLongUpToAMinute) {
  const error err = runWith(std::vector<streamAnswer>(7, refused(503)));
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(clock.waitTexts(),
            (std::vector<std::string>{"2s", "4s", "8s", "16s", "32s", "1m0s", "1m0s"}));
  EXPECT_EQ(fixture.logged("SSE disconnected"),
            (std::vector<std::string>{"SSE disconnected: SSE HTTP 503; reconnect in 2s",
                                      "SSE disconnected: SSE HTTP 503; reconnect in 4s",
                                      "SSE disconnected: SSE HTTP 503; reconnect in 8s",
                                      "SSE disconnected: SSE HTTP 503; reconnect in 16s",
                                      "SSE disconnected: SSE HTTP 503; reconnect in 32s",
                                      "SSE disconnected: SSE HTTP 503; reconnect in 1m0s",
                                      "SSE disconnected: SSE HTTP 503; reconnect in 1m0s"}));
  // The first wait may still show the failed pass at start, written during the first request.
  EXPECT_EQ(std::vector<statusSeen>(seen.begin() + 1, seen.end()),
            std::vector<statusSeen>(6, {"sse_connecting", eventsURL}));
  EXPECT_EQ(fixture.logged("update failed"),
            std::vector<std::string>{"update failed (daemon start): manifest HTTP 503"});
  EXPECT_EQ(fixture.logged("native background updater started"),
            std::vector<std::string>{fmt::format(
                "native background updater started, PID={}, version=2.0.1", currentProcessId())});
  std::lock_guard lock(mu);
  EXPECT_EQ(markerWhileRunning, fmt::format("{}\n2.0.1\n", currentProcessId()));
  expectStoppedCleanly();
}

TEST_F(DaemonBackoff, RateLimitWaitsFollowRetryAfterThenDoubleUpToHalfAnHour) {
  std::vector<streamAnswer> answers(5, refused(429));
  answers[0] = refused(429, "600");
  EXPECT_FALSE(runWith(answers));
  const std::vector<std::string> waits = {"10m0s", "10m0s", "20m0s", "30m0s", "30m0s"};
  EXPECT_EQ(clock.waitTexts(), waits);
  std::vector<std::string> lines;
  std::vector<statusSeen> statuses;
  for (const std::string& w : waits) {
    lines.push_back(fmt::format(
        "SSE rate limited: HTTP 429; retry in {} (fallback manifest timer remains active)", w));
    statuses.push_back({"sse_rate_limited", "HTTP 429; retry in " + w});
  }
  EXPECT_EQ(fixture.logged("SSE rate limited"), lines);
  EXPECT_EQ(seen, statuses);
  EXPECT_TRUE(fixture.logged("SSE disconnected").empty());
  expectStoppedCleanly();
}

TEST_F(DaemonBackoff, OnlyAStreamThatOpenedResetsTheDelays) {
  EXPECT_FALSE(runWith({refused(503), refused(429), refused(503), refused(429),
                        opened(": opened\n\n"), refused(503), refused(429)}));
  // A refusal of one kind leaves the other delay alone; the opened stream resets both.
  EXPECT_EQ(clock.waitTexts(),
            (std::vector<std::string>{"2s", "5m0s", "4s", "10m0s", "2s", "4s", "5m0s"}));
  EXPECT_EQ(fixture.logged("SSE disconnected: EOF"),
            std::vector<std::string>{"SSE disconnected: EOF; reconnect in 2s"});
  expectStoppedCleanly();
}

TEST_F(DaemonBackoff, UnreadableSettingsDoubleTheReconnectDelay) {
  const std::string settings = fixture.paths().settingsFile;
  afterSleep = [&](size_t waits) {
    if (waits != 3) return;
    std::filesystem::remove(settings);
    fixture.switchOff();
  };
  // Not through runWith: the settings come back already switched off.
  server.script([&](size_t i) {
    EXPECT_EQ(i, 0u);
    return after(
        [&] {
          // The log, not the status: a fast failing pass can write "error" before the loop
          // writes "sse_connecting" over it.
          testing::waitUntil([&] { return fixture.hasLogged("update failed (daemon start): "); },
                             "the pass at start to fail");
          std::filesystem::create_directory(settings);
        },
        refused(503));
  });
  EXPECT_FALSE(runDaemon(fixture.u));
  EXPECT_EQ(clock.waitTexts(), (std::vector<std::string>{"2s", "4s", "8s"}));
  EXPECT_EQ(fixture.logged("settings read failed: ").size(), 2u);
  expectStoppedCleanly();
}

}  // namespace
}  // namespace ostrune
