// Events that carry a spread: the daemon waits a random part of it before the pass, and a stop
// ends that wait.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "daemon/spread_offer.h"
#include "daemon_live.h"

namespace ostrune {
namespace {

using namespace std::chrono_literals;
using testing::opened;
using testing::waitUntil;

TEST(SpreadWait, IsAWholeNumberOfMillisecondsBelowTheSpread) {
  std::set<std::chrono::milliseconds::rep> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::chrono::milliseconds w = spreadWait(1s);
    ASSERT_GE(w, 0ms);
    ASSERT_LT(w, 1000ms);
    seen.insert(w.count());
  }
  EXPECT_GT(seen.size(), 100u) << "the waits are not spread out";
  EXPECT_EQ(spreadWait(0s), 0ms);
}

TEST_F(DaemonLive, AnEventWithASpreadStartsItsPassAfterARandomPartOfIt) {
  testing::publishMod(server, key, 1100, "alpha 1");
  server.script([](size_t) {
    return opened("event: manifest_updated\ndata: 2025.01.31-r1100 spread=2s\n\n", true);
  });
  start();
  waitUntil([&] { return manifestRequests() >= 2; }, "the pass of the spread event");
  const std::vector<std::string> spread = fixture.logged("SSE event spread over");
  ASSERT_EQ(spread.size(), 1u);
  // The wait printed as durations print: below the 2 s spread.
  EXPECT_TRUE(std::regex_match(spread[0], std::regex("SSE event spread over 2s: the pass starts in "
                                                     "(0s|[0-9]{1,3}ms|1(\\.[0-9]{1,3})?s)")))
      << spread[0];
  EXPECT_EQ(
      fixture.logged("SSE event received"),
      std::vector<std::string>{"SSE event received: manifest_updated 2025.01.31-r1100 spread=2s"});
  EXPECT_FALSE(stop());
}

TEST_F(DaemonLive, AStopEndsASpreadWaitAndAnEventDuringItIsDropped) {
  testing::publishMod(server, key, 1100, "alpha 1");
  server.script([](size_t) {
    return opened(
        "event: manifest_updated\ndata: r1 spread=300s\n\n"
        "event: manifest_updated\ndata: r2 spread=1s\n\n",
        true);
  });
  start();
  waitUntil([&] { return fixture.logged("SSE event received").size() == 2; }, "both events");
  waitUntil([&] { return manifestRequests() >= 1; }, "the pass at start");
  EXPECT_EQ(fixture.logged("SSE event spread over").size(), 1u);
  EXPECT_TRUE(fixture.hasLogged("SSE event spread over 5m0s: the pass starts in "));
  EXPECT_FALSE(stop());
  // The stop came within the 5-minute wait: no pass for either event.
  EXPECT_EQ(manifestRequests(), 1u);
}

}  // namespace
}  // namespace ostrune
