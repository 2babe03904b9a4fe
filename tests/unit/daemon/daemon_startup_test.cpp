#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "daemon/daemon.h"
#include "fixtures/daemon_fixture.h"
#include "platform/writer_lock.h"

namespace ostrune {
namespace {

using testing::daemonFixture;

struct startCase {
  const char* what;
  std::function<void(daemonFixture&)> prepare;
  bool wantsError;
  const char* wantsLine;  // the one log line, or none
};

TEST(DaemonStart, EndsBeforeRunningWhenItCannotOrNeedNotRun) {
  singleInstance heldByTest;
  const startCase cases[] = {
      {"switched off", [](daemonFixture& f) { f.switchOff(); }, false,
       "daemon not started: background update disabled"},
      {"settings unreadable",
       [](daemonFixture& f) { std::filesystem::create_directory(f.paths().settingsFile); }, true,
       nullptr},
      {"another writer holds the lock",
       [&](daemonFixture& f) { heldByTest = acquireSingleInstance(f.paths().gameDir); }, false,
       "daemon already running"},
      {"data directory missing",
       [](daemonFixture& f) { std::filesystem::remove_all(f.paths().dataDir); }, true, nullptr},
      {"marker cannot be written",
       [](daemonFixture& f) { std::filesystem::create_directory(f.paths().markerFile); }, true,
       nullptr},
  };
  for (const startCase& c : cases) {
    // No server: a daemon that got as far as connecting would fail these checks.
    daemonFixture f("http://127.0.0.1:9");
    c.prepare(f);
    const error err = runDaemon(f.u);
    heldByTest.release();
    heldByTest = {};
    EXPECT_EQ(static_cast<bool>(err), c.wantsError) << c.what << ": " << err.message();
    std::vector<std::string> lines;
    for (const auto& e : f.log()) lines.push_back(e.message);
    EXPECT_EQ(lines,
              c.wantsLine ? std::vector<std::string>{c.wantsLine} : std::vector<std::string>{})
        << c.what;
    EXPECT_TRUE(f.status().empty()) << c.what;
    EXPECT_FALSE(std::filesystem::is_regular_file(f.paths().markerFile)) << c.what;
    // Whatever happened, the lock is free again.
    if (std::filesystem::exists(f.paths().dataDir)) {
      singleInstance after = acquireSingleInstance(f.paths().gameDir);
      EXPECT_FALSE(after.busy || after.err) << c.what;
      after.release();
    }
  }
}

}  // namespace
}  // namespace ostrune
