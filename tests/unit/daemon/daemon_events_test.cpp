#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "base/config.h"
#include "daemon/daemon.h"
#include "fixtures/daemon_fixture.h"
#include "fixtures/event_stream_server.h"
#include "support/virtual_clock.h"
#include "updater/settings.h"

namespace ostrune {
namespace {

using testing::after;
using testing::daemonFixture;
using testing::opened;
using testing::refused;
using testing::streamAnswer;
using testing::waitUntil;

using lines = std::vector<std::string>;

// Stream events reaching the update worker, with the daemon's loop on the test's thread and a
// clock that only that loop moves.
class DaemonEvents : public ::testing::Test {
 protected:
  void waitForLine(const std::string& line) {
    waitUntil([&] { return fixture.hasLogged(line); }, line);
  }

  testing::eventStreamServer server;
  testing::virtualClock& clock = testing::keptForProcess<testing::virtualClock>();
  daemonFixture fixture{server.origin(), clock};
};

TEST_F(DaemonEvents, OnlyManifestEventsOfferAPassAndTheirDataIsLoggedCompacted) {
  server.script([&](size_t i) {
    if (i == 0) {
      return after([&] { waitForLine("update failed (daemon start)"); },
                   opened("event: update\ndata: u\n\n"
                          "event:\ndata: nameless\n\n"
                          ": keep-alive\r\n"
                          "event: manifest_updated\r\ndata: " +
                          std::string(300, 'x') + "\r\n\r\n"));
    }
    return after(
        [&] {
          waitForLine("update failed (SSE manifest_updated)");
          fixture.switchOff();
        },
        refused(503));
  });
  EXPECT_FALSE(runDaemon(fixture.u));
  EXPECT_EQ(fixture.logged("SSE event received"),
            lines{"SSE event received: manifest_updated " + std::string(200, 'x') + "..."});
  EXPECT_EQ(fixture.logged("update failed"),
            (lines{"update failed (daemon start): manifest HTTP 503",
                   "update failed (SSE manifest_updated): manifest HTTP 503"}));
}

TEST_F(DaemonEvents, EventsDuringAPassCollapseIntoOnePassForTheFirstOfThem) {
  std::promise<void> reached, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first = true;
  server.beforeAnswer(std::string(config::kManifestPath), [&, released] {
    if (!first.exchange(false)) return;
    reached.set_value();
    released.wait();
  });
  server.script([&](size_t i) {
    switch (i) {
      case 0:  // while the pass at start waits for its manifest
        return after([&] { reached.get_future().wait(); },
                     opened("event: manifest\ndata: a\n\n"
                            "event: manifest_updated\ndata: b\n\n"
                            "data: c\n\n"));
      case 1:
        return after(
            [&] {
              release.set_value();
              waitForLine("update failed (SSE manifest)");
            },
            opened("data: later\n\n"));
      default:
        return after(
            [&] {
              waitForLine("update failed (SSE message)");
              fixture.switchOff();
            },
            refused(503));
    }
  });
  EXPECT_FALSE(runDaemon(fixture.u));
  EXPECT_EQ(fixture.logged("SSE event received"),
            (lines{"SSE event received: manifest a", "SSE event received: manifest_updated b",
                   "SSE event received: message c", "SSE event received: message later"}));
  EXPECT_EQ(fixture.logged("update failed"),
            (lines{"update failed (daemon start): manifest HTTP 503",
                   "update failed (SSE manifest): manifest HTTP 503",
                   "update failed (SSE message): manifest HTTP 503"}));
  // A failed pass goes to the background status too.
  waitUntil([&] { return fixture.status()["state"] == "error"; }, "the error status");
  EXPECT_EQ(fixture.status()["detail"], "manifest HTTP 503");
}

}  // namespace
}  // namespace ostrune
