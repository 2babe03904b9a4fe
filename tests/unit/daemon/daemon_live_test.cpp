#include "daemon_live.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "base/path.h"
#include "fixtures/game_process.h"
#include "platform/platform.h"
#include "platform/writer_lock.h"

namespace ostrune {
namespace {

using namespace std::chrono_literals;
using testing::daemonFixture;
using testing::waitUntil;

TEST_F(DaemonLive, SwitchedOffWhileTheStreamIsOpenTheHeartbeatStopsIt) {
  start();
  // With the start pass over, only the heartbeat is left to notice: the worker looks at the
  // settings only when it takes a pass.
  testing::waitUntil([&] { return fixture.hasLogged("update pass (daemon start)"); },
                     "the pass at start to end");
  EXPECT_FALSE(stop());
  EXPECT_FALSE(std::filesystem::exists(fixture.paths().markerFile));
  // One line says why, and it is not the line of the supervisor's own check.
  EXPECT_EQ(fixture.logged("daemon stopped: "),
            std::vector<std::string>{
                "daemon stopped: the heartbeat found background updating switched off"});
  singleInstance again = acquireSingleInstance(fixture.paths().gameDir);
  EXPECT_FALSE(again.busy || again.err);
  again.release();
}

// Right after the start-up line, the pack server and the key id that this build trusts, so that a
// log shows which pack the daemon follows.
TEST_F(DaemonLive, TheStartLineIsFollowedByThePackServerAndTheKeyId) {
  start();
  const std::vector<testing::logEntry> log = fixture.log();
  const auto started = std::find_if(log.begin(), log.end(), [](const testing::logEntry& e) {
    return e.message.starts_with("native background updater started, PID=");
  });
  ASSERT_NE(started, log.end());
  ASSERT_NE(started + 1, log.end());
  EXPECT_EQ((started + 1)->level, "INFO");
  EXPECT_EQ((started + 1)->message,
            "daemon uses pack server=" + server.origin() + ", key_id=" + key.keyID());
  EXPECT_FALSE(stop());
}

TEST_F(DaemonLive, DeletedMarkerComesBackAndASecondDaemonLeavesItAlone) {
  start();
  const std::string written = fmt::format("{}\n2.0.1\n", currentProcessId());
  EXPECT_EQ(marker(), written);
  std::filesystem::remove(fixture.paths().markerFile);
  waitUntil([&] { return std::filesystem::exists(fixture.paths().markerFile); },
            "the heartbeat to write the marker again");
  EXPECT_EQ(marker(), written);

  updater& second = testing::keptForProcess<updater>(fixture.paths(), httpClient(), fixture.u.trust,
                                                     clock::real());
  EXPECT_FALSE(runDaemon(second));
  EXPECT_TRUE(fixture.hasLogged("daemon already running"));
  EXPECT_EQ(marker(), written);
  EXPECT_FALSE(stop());
}

TEST_F(DaemonLive, GameStartAndStopAreNoticedAndTheUpdateWaitsForTheStop) {
  testing::publishMod(server, key, 1100, "alpha 1");
  start();
  waitUntil([&] { return fixture.verifiedState() == "CURRENT"; }, "the pass at start");
  const std::string target = joinPath({fixture.paths().modsDir, "alpha.jar"});

  // The game starts and a new revision is out: the pass for the started game fetches it and, as
  // the game runs, leaves it prepared. Each pass writes CHECKING before its request.
  const testing::publishedMod next = testing::publishMod(server, key, 1101, "alpha 2");
  testing::liveProcess game;
  fixture.writeGameMarker(testing::markerFor(game.pid()));
  waitUntil(
      [&] { return manifestRequests() == 2 && fixture.verifiedState() == "RESTART_REQUIRED"; },
      "the pass for the started game");
  EXPECT_NE(testing::readFile(target), next.bytes);

  // The game ends: the prepared update is applied from the stored manifest, with no request.
  game.end();
  waitUntil([&] { return fixture.verifiedState() == "CURRENT"; }, "the update to be applied");
  EXPECT_EQ(manifestRequests(), 2u);
  EXPECT_EQ(testing::readFile(target), next.bytes);
  EXPECT_FALSE(std::filesystem::exists(target + ".ostrune-v2-ready"));
  EXPECT_EQ(fixture.logged("update failed"), std::vector<std::string>{});
  EXPECT_FALSE(stop());
}

TEST_F(DaemonLive, PassesRunOnAThreadOfBackgroundPriority) {
  const std::set<std::string> before = backgroundThreads();  // workers of earlier daemons
  testing::publishMod(server, key);
  start();
  waitUntil([&] { return fixture.verifiedState() == "CURRENT"; }, "the pass at start");
  std::set<std::string> added;
  std::ranges::set_difference(backgroundThreads(), before, std::inserter(added, added.end()));
  EXPECT_FALSE(added.empty());  // the worker (and any thread it started)
  EXPECT_FALSE(added.contains(currentThreadId()));
  EXPECT_FALSE(stop());
}

// Names in `dir` that start with `prefix`.
std::vector<std::string> namesStartingWith(const std::string& dir, std::string_view prefix) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(prefix)) {
      names.push_back(e.path().filename().string());
    }
  }
  return names;
}

TEST_F(DaemonLive, AStopDuringAPassLetsThePassFinishItsCleanUp) {
  const testing::publishedMod mod = testing::publishMod(server, key);
  // The download is held until the test ends, so the stop lands in the middle of the pass.
  auto asked = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  std::promise<void> release;
  server.beforeAnswer(mod.entry.URL, [asked, once, held = release.get_future().share()] {
    std::call_once(*once, [&] { asked->set_value(); });
    held.wait_for(60s);
  });
  start();
  ASSERT_EQ(asked->get_future().wait_for(60s), std::future_status::ready);

  EXPECT_FALSE(stop());
  // By the time the daemon has returned, the pass it cut short has ended and recorded its error,
  // and nothing of it is left for a process exit to strand.
  EXPECT_EQ(fixture.verifiedState(), "ERROR");
  const std::vector<std::string> failed = fixture.logged("update failed (daemon start): ");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("download alpha.jar: "), std::string::npos) << failed[0];
  EXPECT_EQ(namesStartingWith(fixture.paths().dataDir, ".verified-"), std::vector<std::string>{});
  EXPECT_EQ(namesStartingWith(fixture.paths().modsDir, ".ostrune-v2-"), std::vector<std::string>{});
  release.set_value();
}

}  // namespace
}  // namespace ostrune
