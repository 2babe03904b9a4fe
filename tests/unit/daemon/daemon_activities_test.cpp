#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daemon/daemon_activities.h"
#include "fixtures/daemon_fixture.h"
#include "fixtures/game_process.h"
#include "support/virtual_clock.h"

namespace ostrune {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using testing::daemonFixture;

// The timer and the heartbeat run on the test's thread, where the clock's waits pass at once;
// before each tick the test sets the scene, and looks at what the previous tick offered.
class DaemonActivities : public ::testing::Test {
 protected:
  // What the last tick offered: a probe offered to a queue that holds a reason stays out.
  std::string offered() {
    context->queue.trigger("(nothing)");
    return context->queue.take();
  }
  // Runs `beforeTick(n)` after the wait for tick n (from 1).
  void beforeEachTick(std::function<void(size_t)> beforeTick) {
    clock.onSleep([this, beforeTick](nanoseconds) { beforeTick(clock.waits().size()); });
  }

  testing::virtualClock& clock = testing::keptForProcess<testing::virtualClock>();
  daemonFixture fixture{"http://127.0.0.1:9", clock};
  std::shared_ptr<daemonContext> context = std::make_shared<daemonContext>(fixture.u);
};

TEST_F(DaemonActivities, FallbackTimerOffersOncePerPeriodUntilTheSignal) {
  std::vector<std::string> seen;
  beforeEachTick([&](size_t tick) {
    if (tick > 1) seen.push_back(offered());
    if (tick == 4) context->cancel.fire();
  });
  fallbackTimer(context, 7min);
  EXPECT_EQ(clock.waitTexts(), (std::vector<std::string>(4, "7m0s")));
  EXPECT_EQ(seen, (std::vector<std::string>(3, "fallback timer")));
}

TEST_F(DaemonActivities, HeartbeatKeepsTheMarkerWatchesTheGameAndStopsWhenSwitchedOff) {
  const std::string marker = fixture.paths().markerFile;
  ASSERT_FALSE(fixture.u.writeMarker());
  testing::liveProcess game;
  std::vector<std::string> seen;
  beforeEachTick([&](size_t tick) {
    if (tick > 1) seen.push_back(offered());
    switch (tick) {
      case 2:  // the game starts
        fixture.writeGameMarker(testing::markerFor(game.pid()));
        break;
      case 4:
        std::filesystem::remove(marker);
        break;
      case 5:
        EXPECT_TRUE(std::filesystem::exists(marker)) << "written again at tick 4";
        game.end();
        break;
      case 7:  // a marker naming an ended process counts as no game, like a missing one
        fixture.writeGameMarker(testing::markerFor(testing::endedProcessId()));
        break;
      case 8:
        fixture.switchOff();
        break;
    }
  });
  heartbeat(context);
  EXPECT_EQ(clock.waitTexts(), (std::vector<std::string>(8, "2s")));
  EXPECT_EQ(seen, (std::vector<std::string>{"(nothing)", "Minecraft lifecycle changed", "(nothing)",
                                            "(nothing)", "Minecraft lifecycle changed", "(nothing)",
                                            "(nothing)"}));
  EXPECT_TRUE(context->cancel.fired());
}

TEST_F(DaemonActivities, SleepContextWaitsInSlicesAndIgnoresTheSignalForNoWait) {
  EXPECT_TRUE(sleepContext(clock, context->cancel, 50h));
  EXPECT_EQ(clock.waitTexts(), (std::vector<std::string>{"24h0m0s", "24h0m0s", "2h0m0s"}));
  context->cancel.fire();
  EXPECT_TRUE(sleepContext(clock, context->cancel, 0s));
  EXPECT_TRUE(sleepContext(clock, context->cancel, -1s));
  EXPECT_FALSE(sleepContext(clock, context->cancel, 1ms));
  EXPECT_TRUE(sleepContext(clock::real(), context->cancel, 0s));
  EXPECT_FALSE(sleepContext(clock::real(), context->cancel, 1h));
  EXPECT_EQ(clock.waits().size(), 3u);
}

}  // namespace
}  // namespace ostrune
