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
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "crash_pack.h"
#include "support/test_support.h"
#include "syscall_tracer.h"

namespace ostrune::testing {
namespace {

int64_t envNumber(const char* name, int64_t otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoll(v, nullptr, 10) : otherwise;
}

// Where in the update a call belongs, from what it was about.
std::string phaseOf(const tracedCall& c) {
  const std::string& call = c.name;
  const std::string& path = c.subject;
  const auto to = path.rfind(" -> ");
  const std::string target = to == std::string::npos ? path : path.substr(to + 4);
  const bool renames = call.starts_with("rename");
  if (call == "recvfrom" || call == "recvmsg") return "download: network read";
  if (path.ends_with(".part")) return "download: temporary file";
  if (renames && target.ends_with(".ostrune-v2-ready")) return "download: rename to ready file";
  if (renames && target.ends_with(".jar")) return "apply: rename into place";
  if (call.starts_with("unlink") && path.ends_with(".jar")) return "apply: deletion";
  if (path.ends_with(".jar") || path.ends_with(".ostrune-v2-ready"))
    return "file checks (hashing, zip)";
  if (target.ends_with("verified-status.properties")) return "verified status: rename";
  if (target.ends_with("verified-manifest-v2.json")) return "stored manifest: rename";
  if (path.find("/.verified-") != std::string::npos) return "status or manifest: temporary file";
  if (path.ends_with("background-status.properties")) return "background status write";
  if (path.ends_with("background-updater.log")) return "log write";
  return "other calls (polls, reads, ...)";
}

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

class crashConsistency : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> why = tracingUnavailable()) {
      GTEST_SKIP() << "cannot trace child processes here: " << *why;
    }
  }

  crashPack pack;
  tempDir tmp;
};

TEST_F(crashConsistency, EveryKillLeavesOldOrVerifiedJarsAndTheNextPassConverges) {
  int64_t wanted = envNumber("OSTRUNE_CRASH_KILLS", 240);
  const auto seed = static_cast<uint64_t>(envNumber("OSTRUNE_CRASH_SEED", 20251222));
  const int64_t workers = std::clamp<int64_t>(
      envNumber("OSTRUNE_CRASH_WORKERS", std::thread::hardware_concurrency()), 1, 4);

  // An uninterrupted pass shows which calls there are to aim at, and where each belongs.
  const std::string referenceDir = tmp / "reference";
  pack.layOut(referenceDir);
  const tracedRun reference = traceProgram(pack.passCommand(referenceDir), std::nullopt, true);
  ASSERT_EQ(reference.exitCode, 0) << reference.failure;
  const gameDirState converged = checkConverged(pack, referenceDir);
  ASSERT_TRUE(converged.problems.empty()) << converged.problems.front();
  std::map<std::string, std::vector<tracedCall>> callsByPhase;
  for (const tracedCall& c : reference.calls) callsByPhase[phaseOf(c)].push_back(c);

  // Round the phases in turn, a random call of the phase each time, killed before or after it.
  // The whole schedule is drawn up front, so that a seed names the same kill points whatever the
  // number of workers. Call counts vary a little from run to run, so a kill point may lie past
  // the end of its run and let the pass finish; more points are drawn until enough have landed.
  std::mt19937_64 rng(seed);
  std::vector<killPoint> schedule;
  const bool sweep = envNumber("OSTRUNE_CRASH_SWEEP", 0) == 1;
  for (const tracedCall& c : sweep ? reference.calls : std::vector<tracedCall>{}) {
    schedule.push_back({c.kind, c.occurrence, false});
  }
  // Calls near the end of a run may not come in a run that is a little shorter.
  if (sweep) wanted = static_cast<int64_t>(schedule.size()) * 95 / 100;
  for (int64_t i = 0; !sweep && i < wanted * 2; ++i) {
    auto phase = callsByPhase.begin();
    std::advance(phase, i % static_cast<int64_t>(callsByPhase.size()));
    const std::vector<tracedCall>& calls = phase->second;
    const tracedCall& c = calls[std::uniform_int_distribution<size_t>(0, calls.size() - 1)(rng)];
    schedule.push_back({c.kind, c.occurrence, (rng() & 1) == 1});
  }

  tally t;
  std::atomic<size_t> next{0};
  auto work = [&](int64_t worker) {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(t.mu);
        if (!sweep && t.landed >= wanted) return;
      }
      const size_t i = next++;
      if (i >= schedule.size()) return;
      const killPoint& point = schedule[i];
      const std::string dir = tmp / fmt::format("w{}-{}", worker, i);
      pack.layOut(dir);
      const tracedRun killed = traceProgram(pack.passCommand(dir), point);
      const gameDirState afterKill = checkAfterKill(pack, dir);
      const int followUp = runProgram(pack.passCommand(dir));
      const gameDirState end = checkConverged(pack, dir);

      const tracedCall at = killed.killedAt.value_or(tracedCall{});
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
      t.leftTemporaryDownloads += end.temporaryDownloads;
      t.backgroundStatusCut += afterKill.backgroundStatusCut ? 1 : 0;
      std::filesystem::remove_all(dir);
    }
  };
  std::vector<std::thread> threads;
  for (int64_t w = 0; w < workers; ++w) threads.emplace_back(work, w);
  for (std::thread& th : threads) th.join();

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
      "  temporary downloads left behind after the follow-up pass: {}; background status found "
      "cut short: {}\n",
      t.leftTemporaryDownloads, t.backgroundStatusCut);

  for (size_t i = 0; i < std::min<size_t>(t.failures.size(), 20); ++i)
    ADD_FAILURE() << t.failures[i];
  EXPECT_TRUE(t.failures.empty()) << t.failures.size() << " problems";
  EXPECT_GE(t.landed, wanted);
  for (const auto& [phase, calls] : callsByPhase) {
    EXPECT_GT(t.byPhase[phase], 0) << "no kill landed at " << phase;
  }
}

}  // namespace
}  // namespace ostrune::testing
