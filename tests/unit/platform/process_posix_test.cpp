#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/path.h"
#include "platform/platform.h"
#include "support/child_process_posix.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

// The kernel hands out ids below pid_max only.
int64_t unusedPid() {
  std::ifstream in("/proc/sys/kernel/pid_max");
  int64_t pidMax = 0;
  in >> pidMax;
  return pidMax;
}

TEST(ProcessAlive, ItselfAndALiveChild) {
  EXPECT_TRUE(processAlive(currentProcessId()));
  EXPECT_EQ(currentProcessId(), ::getpid());
  testing::childProcess child([] { return 'r'; });
  ASSERT_EQ(child.report(), 'r');
  EXPECT_TRUE(processAlive(child.pid()));
}

TEST(ProcessAlive, EndedOrImpossibleProcesses) {
  EXPECT_FALSE(processAlive(testing::endedAndReapedChild()));
  const pid_t zombie = testing::zombieChild();
  EXPECT_FALSE(processAlive(zombie)) << "a zombie has ended";
  testing::reapChild(zombie);
  for (const int64_t pid : {unusedPid(), int64_t{0}, int64_t{-1}, int64_t{INT_MIN},
                            int64_t{INT_MAX} + 1, int64_t{1} << 32}) {
    EXPECT_FALSE(processAlive(pid)) << pid;
  }
}

TEST(ExecutablePath, IsThisTestProgram) {
  const auto path = executablePath();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_TRUE(isAbsPath(*path));
  EXPECT_EQ(basePath(*path), "test_platform");
  struct stat fromPath {};
  struct stat running {};
  ASSERT_EQ(::stat(path->c_str(), &fromPath), 0);
  ASSERT_EQ(::stat("/proc/self/exe", &running), 0);
  EXPECT_EQ(fromPath.st_ino, running.st_ino);
}

TEST(ResolveLinks, FollowsLinksAndFailsForMissingPaths) {
  testing::tempDir tmp;
  std::filesystem::create_directories(tmp / "real/sub");
  std::filesystem::create_directory_symlink(tmp / "real", tmp / "link");
  const std::string real = *resolveLinks(tmp / "real");
  EXPECT_EQ(resolveLinks(tmp / "link/sub"), real + "/sub");

  const auto missing = resolveLinks(tmp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(errorKind::notExist));
}

}  // namespace
}  // namespace ostrune
