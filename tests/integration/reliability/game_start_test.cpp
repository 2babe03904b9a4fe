// The game starts at any moment of an update pass: its marker appears while the traced pass is
// held at a call spread by the same schedule as the kills. Once the pass has looked at the marker
// after that, it renames no jar into place and deletes none; it ends waiting for a restart, with
// "Minecraft restarted during update", or as it would have anyway when it had already looked for
// the last time. Nothing it leaves is partial, and once the game has gone again the next pass
// converges. OSTRUNE_GAME_START_POINTS (default 120) sets the number of points.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "crash_pack.h"
#include "point_schedule.h"
#include "support/test_support.h"
#include "syscall_tracer.h"
#include "updater/properties.h"

namespace ostrune::testing {
namespace {

bool changesTheModsFolder(const tracedCall& c) {
  const bool jar = c.subject.ends_with(".jar") && c.subject.find("/mods/") != std::string::npos;
  return jar && (c.name.starts_with("rename") || c.name.starts_with("unlink"));
}

// The first change of the mods folder after the pass looked at the marker that appeared at the
// point, if any. Only calls that entered after the marker was written count: with a point after a
// call, another thread's look at the marker while that call ran may have found none.
std::string changedWhileTheGameRan(const tracedRun& run) {
  if (!run.atPoint) return "the point was never reached";
  if (!run.actedIndex) return {};  // the point's call never returned: the marker never appeared
  bool looked = false;
  for (size_t i = *run.actedIndex; i < run.calls.size(); ++i) {
    const tracedCall& c = run.calls[i];
    if (looked && changesTheModsFolder(c)) return "after the game started: " + c.subject;
    if (c.name == "openat" && c.subject.ends_with("game-running.pid")) looked = true;
  }
  return {};
}

TEST(GameStart, NoJarIsMovedOrDeletedOnceThePassHasSeenTheGame) {
  if (std::optional<std::string> why = tracingUnavailable()) {
    GTEST_SKIP() << "cannot trace child processes here: " << *why;
  }
  const crashPack pack;
  const tempDir tmp;
  const auto count = static_cast<size_t>(envNumber("OSTRUNE_GAME_START_POINTS", 120));
  const int64_t workers = std::clamp<int64_t>(std::thread::hardware_concurrency(), 1, 4);

  const std::string referenceDir = tmp / "reference";
  pack.layOut(referenceDir);
  const tracedRun reference =
      traceProgram(pack.passCommand(referenceDir), traceOptions::recording());
  ASSERT_EQ(reference.exitCode, 0);
  const std::vector<tracePoint> points =
      spreadOverPhases(callsByPhase(reference.calls), count, 20251223);

  // This process stands in for the game: it is running.
  const std::string marker = fmt::format("{} reliability-test\n", ::getpid());
  std::mutex mu;
  std::vector<std::string> failures;
  std::map<std::string, int64_t> outcomes;
  runSpread(points.size(), workers, [&](size_t i, int64_t worker) {
    const std::string dir = tmp / fmt::format("w{}-{}", worker, i);
    pack.layOut(dir);
    const std::string markerFile = dir + "/ostrune-background-updater/game-running.pid";
    traceOptions startTheGame = traceOptions::killingAt(points[i]);
    startTheGame.atPoint = [&] {
      writeFile(markerFile + ".new", marker);
      std::filesystem::rename(markerFile + ".new", markerFile);
    };
    startTheGame.recordCalls = true;
    const tracedRun run = traceProgram(pack.passCommand(dir), startTheGame);
    const std::string changed = changedWhileTheGameRan(run);
    const gameDirState afterStart = checkAfterKill(pack, dir);
    auto status =
        parseProperties(readFile(dir + "/ostrune-background-updater/verified-status.properties"));
    std::filesystem::remove(markerFile);
    const int followUp = runProgram(pack.passCommand(dir));
    const gameDirState end = checkConverged(pack, dir);

    const std::string where = fmt::format(
        "point {} ({} #{} {}: {} {})", i, callKindName(points[i].kind), points[i].occurrence,
        points[i].afterCall ? "after" : "before", run.atPoint ? run.atPoint->name : "-",
        run.atPoint ? run.atPoint->subject : "-");
    std::lock_guard lock(mu);
    ++outcomes[fmt::format("exit {}, {}: {}", run.exitCode, status["state"], status["message"])];
    if (!changed.empty()) failures.push_back(where + ": " + changed);
    for (const std::string& p : afterStart.problems) failures.push_back(where + ": " + p);
    if (followUp != 0) failures.push_back(fmt::format("{}: follow-up exited {}", where, followUp));
    for (const std::string& p : end.problems) failures.push_back(where + ", then: " + p);
    std::filesystem::remove_all(dir);
  });

  std::cout << fmt::format("game start: {} points; how the passes ended:\n", points.size());
  for (const auto& [outcome, n] : outcomes) std::cout << fmt::format("  {:>4}  {}\n", n, outcome);
  for (size_t i = 0; i < std::min<size_t>(failures.size(), 20); ++i) ADD_FAILURE() << failures[i];
  EXPECT_TRUE(failures.empty()) << failures.size() << " problems";
  EXPECT_GT(
      outcomes["exit 1, ERROR: Ошибка защищённого обновления: Minecraft restarted during update"],
      0);
}

}  // namespace
}  // namespace ostrune::testing
