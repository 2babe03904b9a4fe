// An update pass killed with SIGKILL at many points, spread by a seeded schedule over the calls
// it makes: network reads and file writes of the downloads, the renames of ready files and of
// installs, the deletions, and the status and manifest writes. After every kill no jar in the mods
// folder is partial or unverified and the stored manifest and verified status are whole; after
// one more normal pass the folder is exactly the new revision.
//
// OSTRUNE_CRASH_KILLS (default 240) sets how many kills must land, OSTRUNE_CRASH_SEED the schedule
// (default 20251222), OSTRUNE_CRASH_WORKERS how many game directories run at once (default: up to
// 4). OSTRUNE_CRASH_SWEEP=1 replaces the schedule by a kill before every call of the uninterrupted
// pass, one after the other (scripts/test.d/crash.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "crash_pack.h"
#include "point_schedule.h"
#include "support/test_support.h"
#include "syscall_tracer.h"

namespace ostrune::testing {
namespace {

struct tally {
  std::mutex mu;
  std::map<std::string, int64_t> byPhase;
  std::map<std::string, int64_t> byKind;
  std::vector<std::string> failures;
  int64_t landed = 0;
  int64_t ranToEnd = 0;
  int64_t leftTemporaryDownloads = 0;
  int64_t backgroundStatusCut = 0;
};

class CrashConsistency : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> why = tracingUnavailable()) {
      GTEST_SKIP() << "cannot trace child processes here: " << *why;
    }
  }

  crashPack pack;
  tempDir tmp;
};

TEST_F(CrashConsistency, EveryKillLeavesOldOrVerifiedJarsAndTheNextPassConverges) {
  int64_t wanted = envNumber("OSTRUNE_CRASH_KILLS", 240);
  const auto seed = static_cast<uint64_t>(envNumber("OSTRUNE_CRASH_SEED", 20251222));
  const int64_t workers = std::clamp<int64_t>(
      envNumber("OSTRUNE_CRASH_WORKERS", std::thread::hardware_concurrency()), 1, 4);

  // An uninterrupted pass shows which calls there are to aim at, and where each belongs.
  const std::string referenceDir = tmp / "reference";
  pack.layOut(referenceDir);
  const tracedRun reference =
      traceProgram(pack.passCommand(referenceDir), traceOptions::recording());
  ASSERT_EQ(reference.exitCode, 0) << reference.failure;
  const gameDirState converged = checkConverged(pack, referenceDir);
  ASSERT_TRUE(converged.problems.empty()) << converged.problems.front();
  const auto phases = callsByPhase(reference.calls);

  // The whole schedule is drawn up front, so that a seed names the same kill points whatever the
  // number of workers. Call counts vary a little from run to run, so a kill point may lie past
  // the end of its run and let the pass finish; twice as many points are drawn as must land.
  std::vector<tracePoint> schedule;
  const bool sweep = envNumber("OSTRUNE_CRASH_SWEEP", 0) == 1;
  if (sweep) {
    for (const tracedCall& c : reference.calls) schedule.push_back({c.kind, c.occurrence, false});
    // Calls near the end of a run may not come in a run that is a little shorter.
    wanted = static_cast<int64_t>(schedule.size()) * 95 / 100;
  } else {
    schedule = spreadOverPhases(phases, static_cast<size_t>(wanted) * 2, seed);
  }

  tally t;
  runSpread(schedule.size(), workers, [&](size_t i, int64_t worker) {
    {
      std::lock_guard<std::mutex> lock(t.mu);
      if (!sweep && t.landed >= wanted) return;
    }
    const tracePoint& point = schedule[i];
    const std::string dir = tmp / fmt::format("w{}-{}", worker, i);
    pack.layOut(dir);
    const tracedRun killed = traceProgram(pack.passCommand(dir), traceOptions::killingAt(point));
    const gameDirState afterKill = checkAfterKill(pack, dir);
    const int followUp = runProgram(pack.passCommand(dir));
    const gameDirState end = checkConverged(pack, dir);

    const tracedCall at = killed.atPoint.value_or(tracedCall{});
    const std::string where =
        fmt::format("kill point {} ({} #{} {}: {} {})", i, callKindName(point.kind),
                    point.occurrence, point.afterCall ? "after" : "before", at.name, at.subject);
    std::lock_guard<std::mutex> lock(t.mu);
    if (!killed.failure.empty()) t.failures.push_back(where + ": tracing: " + killed.failure);
    for (const std::string& p : afterKill.problems) t.failures.push_back(where + ": " + p);
    if (followUp != 0) {
      t.failures.push_back(fmt::format("{}: follow-up pass exited {}", where, followUp));
    }
    for (const std::string& p : end.problems) t.failures.push_back(where + ", then: " + p);
    if (killed.killed) {
      ++t.landed;
      ++t.byPhase[phaseOf(at)];
      ++t.byKind[std::string(callKindName(point.kind)) + (point.afterCall ? " (after)" : "")];
    } else {
      ++t.ranToEnd;
    }
    t.leftTemporaryDownloads += afterKill.temporaryDownloads;
    t.backgroundStatusCut += afterKill.backgroundStatusCut ? 1 : 0;
    std::filesystem::remove_all(dir);
  });

  std::cout << fmt::format(
      "crash consistency: seed {}, {} kills landed, {} points past the end of their run; "
      "reference pass: {} calls ({} receives, {} writes, {} creating opens, {} renames, "
      "{} unlinks, {} fsyncs)\n",
      seed, t.landed, t.ranToEnd, reference.count(callKind::any),
      reference.count(callKind::receive), reference.count(callKind::write),
      reference.count(callKind::openCreate), reference.count(callKind::rename),
      reference.count(callKind::unlink), reference.count(callKind::fsync));
  std::cout << "  kills by the call they were aimed at:\n";
  for (const auto& [kind, n] : t.byKind) std::cout << fmt::format("    {:>4}  {}\n", n, kind);
  std::cout << "  kills by where they landed:\n";
  for (const auto& [phase, n] : t.byPhase) std::cout << fmt::format("    {:>4}  {}\n", n, phase);
  std::cout << fmt::format(
      "  temporary downloads found right after a kill (the follow-up pass finishes them): {}; "
      "background status found "
      "cut short: {}\n",
      t.leftTemporaryDownloads, t.backgroundStatusCut);

  // What the kills cost in transfers: a run that starts over from a partial asks only for the rest.
  int64_t changedBytes = 0;
  for (const auto& [file, bytes] : pack.newJars()) {
    const auto old = pack.oldJars().find(file);
    if (old == pack.oldJars().end() || old->second != bytes) changedBytes += std::ssize(bytes);
  }
  const int64_t runs = t.landed + t.ranToEnd + 1;  // with the reference pass
  std::cout << fmt::format(
      "  jar bytes served over {} runs with their follow-up passes: {} = {:.3f} x the {} bytes "
      "of changed jars a run needs\n",
      runs, pack.server().fileBytesServed(),
      static_cast<double>(pack.server().fileBytesServed()) /
          static_cast<double>(runs * changedBytes),
      changedBytes);

  for (size_t i = 0; i < std::min<size_t>(t.failures.size(), 20); ++i)
    ADD_FAILURE() << t.failures[i];
  EXPECT_TRUE(t.failures.empty()) << t.failures.size() << " problems";
  EXPECT_GE(t.landed, wanted);
  // Phases of calls that change files or move data; calls of other kinds are aimed at by their
  // place among all calls, which shifts a little from run to run.
  for (const char* phase :
       {"download: network read", "download: temporary file", "download: rename to ready file",
        "apply: rename into place", "apply: deletion", "verified status: rename",
        "stored manifest: rename", "status or manifest: temporary file"}) {
    EXPECT_GT(t.byPhase[phase], 0) << "no kill landed at " << phase;
  }
}

}  // namespace
}  // namespace ostrune::testing
