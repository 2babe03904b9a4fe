#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

#include "fixtures/game_process.h"
#include "platform/writer_lock.h"
#include "support/test_support.h"
#include "updater/app_paths.h"
#include "updater_process.h"

namespace ostrune {
namespace {

using testing::updaterProcess;

class DaemonProcess : public ::testing::Test {
 protected:
  DaemonProcess() { std::filesystem::create_directories(paths.dataDir); }

  std::string logText() const {
    return std::filesystem::exists(paths.logFile) ? testing::readFile(paths.logFile) : "";
  }
  bool logHas(const std::string& text) const { return logText().find(text) != std::string::npos; }
  void waitFor(const std::function<bool()>& done, const char* what) const {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "gave up waiting: " << what;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::vector<std::string> args(std::vector<std::string> mode) const {
    mode.insert(mode.end(), {"-game-dir", dir.path()});
    return mode;
  }

  testing::tempDir dir;
  const appPaths paths = buildPaths(dir.path(), "", "");
};

TEST_F(DaemonProcess, OneDaemonPerGameDirectoryAndAfterExitLeavesTheWorkToIt) {
  updaterProcess daemon(args({"-daemon"}));
  waitFor([&] { return logHas("native background updater started"); }, "the daemon to start");
  const std::string marker = testing::readFile(paths.markerFile);
  EXPECT_EQ(marker, std::to_string(daemon.pid()) + "\n2.0.1\n");

  updaterProcess second(args({"-daemon"}));
  EXPECT_EQ(second.waitForExit(), 0);
  EXPECT_TRUE(logHas("daemon already running"));

  // The game has ended, the daemon holds the lock and updating is on: nothing to do here.
  updaterProcess afterExit(args({"-after-exit", std::to_string(testing::endedProcessId())}));
  EXPECT_EQ(afterExit.waitForExit(), 0);
  EXPECT_FALSE(logHas("after-exit failed"));
  EXPECT_EQ(testing::readFile(paths.markerFile), marker);

  testing::writeFile(paths.settingsFile, "background.enabled=false\n");
  EXPECT_EQ(daemon.waitForExit(), 0);
  EXPECT_FALSE(std::filesystem::exists(paths.markerFile));
}

TEST_F(DaemonProcess, AfterExitWaitsForTheGameThenRunsItsPass) {
  testing::liveProcess game;
  updaterProcess afterExit(args({"-after-exit", std::to_string(game.pid())}));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(afterExit.exitCode()) << "ended while the game ran";
  EXPECT_FALSE(logHas("after-exit failed"));

  game.end();
  // This build trusts no pack server, so the pass that runs now fails and says so.
  EXPECT_EQ(afterExit.waitForExit(), 1);
  EXPECT_TRUE(logHas("after-exit failed: "));
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Whether process `pid` has a handler of its own for each of `signals` (the SigCgt mask of
// /proc/PID/status).
bool catches(pid_t pid, std::initializer_list<int> signals) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
    for (const int sig : signals) {
      if (!(caught & (1ULL << (sig - 1)))) return false;
    }
    return true;
  }
  return false;
}

// Each signal that asks a program to end stops the daemon as switching it off does: the marker
// removed, the lock free, exit code 0, and one line saying why.
TEST_F(DaemonProcess, EachStopSignalStopsItCleanlyAndSaysWhy) {
  const std::pair<int, std::string> signals[] = {
      {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  size_t started = 0;
  for (const auto& [sig, name] : signals) {
    updaterProcess daemon(args({"-daemon"}));
    waitFor([&] { return countOf(logText(), "native background updater started") > started; },
            "the daemon to start");
    ++started;
    // Its handlers come just after the start-up line; a signal before them would end it as
    // any program without handlers ends.
    const auto handled = [&] { return catches(daemon.pid(), {SIGTERM, SIGINT, SIGHUP}); };
    waitFor(handled, "the daemon's stop signal handlers");
    daemon.signal(sig);
    EXPECT_EQ(daemon.waitForExit(), 0) << name;
    EXPECT_FALSE(std::filesystem::exists(paths.markerFile)) << name;
    EXPECT_EQ(countOf(logText(), "] [INFO] daemon stopped: " + name + " received\n"), 1u) << name;
    EXPECT_EQ(countOf(logText(), "daemon stopped: "), started) << name;
    singleInstance again = acquireSingleInstance(paths.gameDir);
    EXPECT_FALSE(again.busy || again.err) << name;
    again.release();
  }
}

// An 8 GiB game marker (holes, so it takes no disk), read whole, would need more memory than the
// daemon may have. Read with its bound, it is an unreadable marker, and the heartbeat goes on.
TEST_F(DaemonProcess, AHugeGameMarkerLeavesTheHeartbeatGoingOn) {
  if (const char* why = testing::whyNoAddressSpaceLimit()) GTEST_SKIP() << why;
  testing::writeFile(paths.gameMarker, "12345 1700000000\n");
  std::filesystem::resize_file(paths.gameMarker, uint64_t{8} << 30);
  updaterProcess daemon(args({"-daemon"}), {.addressSpace = uint64_t{2} << 30});
  waitFor([&] { return daemon.exitCode() || logHas("native background updater started"); },
          "the daemon to start");
  // Each heartbeat moves the marker's time before it reads the game marker; the second comes
  // only after the first one's read.
  for (int tick = 0; tick < 2; ++tick) {
    const auto before = std::filesystem::last_write_time(paths.markerFile);
    waitFor(
        [&] {
          return daemon.exitCode() || std::filesystem::last_write_time(paths.markerFile) != before;
        },
        "a heartbeat");
    ASSERT_FALSE(daemon.exitCode()) << "the daemon ended at its heartbeat";
  }
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitForExit(), 0);
  EXPECT_FALSE(logHas("panic"));
}

}  // namespace
}  // namespace ostrune
