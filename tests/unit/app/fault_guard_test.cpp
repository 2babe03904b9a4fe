#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

#include "app/fault_guard.h"
#include "platform/writer_lock.h"
#include "support/test_support.h"
#include "updater/app_paths.h"

namespace ostrune {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using testing::tempDir;

// Lock handles that report their release.
struct onRelease : lockHandles {
  explicit onRelease(std::function<void()> f) : released(std::move(f)) {}
  ~onRelease() override { released(); }
  std::function<void()> released;
};

std::string logText(const updater& u) {
  return std::filesystem::exists(u.paths.logFile) ? testing::readFile(u.paths.logFile) : "";
}

class FaultGuard : public ::testing::Test {
 protected:
  tempDir dir;
  updater u{buildPaths(dir.path(), "", ""), httpClient()};
};

TEST_F(FaultGuard, ModeResultPassesThroughAndLogsNothing) {
  EXPECT_EQ(guardFaults(u, [] { return 3; }), 3);
  EXPECT_EQ(logText(u), "");
}

TEST_F(FaultGuard, FaultIsLoggedAfterTheLockIsReleased) {
  std::string logAtRelease = "release never ran";
  const int code = guardFaults(u, [&]() -> int {
    const singleInstance held(std::make_unique<onRelease>([&] { logAtRelease = logText(u); }));
    throw std::runtime_error("index out of range");
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(logAtRelease, "");
  EXPECT_THAT(logText(u), EndsWith("] [ERROR] panic: index out of range\n"));
}

TEST_F(FaultGuard, NonStandardFaultIsLoggedAsUnknown) {
  EXPECT_EQ(guardFaults(u, []() -> int { throw 7; }), 1);
  EXPECT_THAT(logText(u), HasSubstr("] [ERROR] panic: unknown\n"));
}

}  // namespace
}  // namespace ostrune
