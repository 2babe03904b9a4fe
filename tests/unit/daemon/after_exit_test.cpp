#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/path.h"
#include "daemon/after_exit.h"
#include "fixtures/daemon_fixture.h"
#include "fixtures/event_stream_server.h"
#include "fixtures/game_process.h"
#include "platform/writer_lock.h"
#include "support/virtual_clock.h"
#include "sync/update_pass.h"
#include "updater/settings.h"

namespace ostrune {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using testing::daemonFixture;

// The after-exit mode on the test's thread with a clock whose waits pass at once.
class AfterExit : public ::testing::Test {
 protected:
  size_t manifestRequests() const { return server.requestCount(config::kManifestPath); }
  void holdLock() { held = acquireSingleInstance(fixture.paths().gameDir); }
  bool lockIsFree() const {
    singleInstance probe = acquireSingleInstance(fixture.paths().gameDir);
    probe.release();
    return !probe.busy && !probe.err;
  }

  testing::eventStreamServer server;
  testing::virtualClock& clock = testing::keptForProcess<testing::virtualClock>();
  testing::signingKey key = testing::signingKey::generate();
  daemonFixture fixture{server.origin(), clock, key.publicBase64()};
  singleInstance held;
};

TEST_F(AfterExit, AppliesThePreparedUpdateOnceTheGameHasEnded) {
  const testing::publishedMod mod = testing::publishMod(server, key);
  testing::liveProcess game;
  fixture.writeGameMarker(testing::markerFor(game.pid()));
  ASSERT_FALSE(updateOnce(fixture.u, cancelToken::never(), "manual run"));
  ASSERT_EQ(fixture.verifiedState(), "RESTART_REQUIRED");

  // The game ends after two probes; then the pass applies what is on disk, with no request.
  clock.onSleep([&](nanoseconds) {
    if (clock.waits().size() == 2) game.end();
  });
  const error err = runAfterExit(fixture.u, game.pid());
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(clock.waitTexts(), (std::vector<std::string>{"500ms", "500ms", "1.2s"}));
  EXPECT_EQ(manifestRequests(), 1u);
  EXPECT_EQ(fixture.verifiedState(), "CURRENT");
  EXPECT_EQ(testing::readFile(joinPath({fixture.paths().modsDir, "alpha.jar"})), mod.bytes);
  EXPECT_TRUE(lockIsFree());
}

TEST_F(AfterExit, GivesUpWhenTheGameStillRunsAfterADay) {
  testing::liveProcess game;
  clock.onSleep([&](nanoseconds) {
    if (clock.waits().size() == 1) clock.advance(24h - 1s);
  });
  const error err = runAfterExit(fixture.u, game.pid());
  EXPECT_EQ(err.message(), "Minecraft did not exit");
  // Probes at the start and once more half a second before the day is over, then gives up.
  EXPECT_EQ(clock.waitTexts(), (std::vector<std::string>(2, "500ms")));
  EXPECT_EQ(manifestRequests(), 0u);
}

TEST_F(AfterExit, LeavesTheUpdateToARunningDaemon) {
  holdLock();
  const error err = runAfterExit(fixture.u, testing::endedProcessId());
  held.release();
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(clock.waitTexts(), std::vector<std::string>{"1.2s"});
  EXPECT_EQ(manifestRequests(), 0u);
  EXPECT_EQ(fixture.verifiedState(), "");
}

TEST_F(AfterExit, SwitchedOffItRetriesEverySecondForTenMinutes) {
  fixture.switchOff();
  holdLock();
  const error err = runAfterExit(fixture.u, testing::endedProcessId());
  held.release();
  EXPECT_EQ(err.message(), "update writer still busy after exit");
  std::vector<std::string> want{"1.2s"};
  want.insert(want.end(), 600, "1s");
  EXPECT_EQ(clock.waitTexts(), want);
  EXPECT_EQ(manifestRequests(), 0u);
}

TEST_F(AfterExit, SwitchedOffItRunsThePassOnceTheLockIsFree) {
  fixture.switchOff();
  holdLock();
  clock.onSleep([&](nanoseconds) {
    if (clock.waits().size() == 4) held.release();
  });
  // Nothing is prepared, so the pass fetches, and the server refuses.
  const error err = runAfterExit(fixture.u, testing::endedProcessId());
  EXPECT_EQ(err.message(), "manifest HTTP 503");
  EXPECT_EQ(clock.waitTexts(), (std::vector<std::string>{"1.2s", "1s", "1s", "1s"}));
  EXPECT_EQ(manifestRequests(), 1u);
  EXPECT_EQ(fixture.verifiedState(), "ERROR");
  EXPECT_TRUE(lockIsFree());
}

TEST_F(AfterExit, SettingsAndLockErrorsAreReturned) {
  const std::string settings = fixture.paths().settingsFile;
  std::filesystem::create_directory(settings);
  EXPECT_TRUE(runAfterExit(fixture.u, testing::endedProcessId())) << "lock obtained";
  EXPECT_TRUE(lockIsFree());
  holdLock();
  EXPECT_TRUE(runAfterExit(fixture.u, testing::endedProcessId())) << "lock busy";
  held.release();
  std::filesystem::remove_all(fixture.paths().dataDir);
  EXPECT_TRUE(runAfterExit(fixture.u, testing::endedProcessId())) << "lock fails";
  EXPECT_EQ(manifestRequests(), 0u);
}

}  // namespace
}  // namespace ostrune
