#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/config.h"
#include "lock_outcome_expect.h"
#include "platform/writer_lock.h"
#include "support/binary_run.h"
#include "support/child_process_posix.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

using testing::binaryRun;
using testing::binaryRunOptions;
using testing::childProcess;
using ::testing::HasSubstr;
using testing::tempDir;

// A game directory with its data directory, so that the lock file can be created.
std::string makeGameDir(const tempDir& tmp, const std::string& name) {
  const std::string dir = tmp / name;
  std::filesystem::create_directories(dir + "/" + std::string(config::kDataDirName));
  return dir;
}

std::string lockFileOf(const std::string& gameDir) {
  return gameDir + "/ostrune-background-updater/native-writer.lock";
}

// Whether some process has the lock name of `gameDir` bound right now.
bool lockNameTaken(const std::string& gameDir) {
  const std::string name = writerLockName(lockKeyFor(gameDir));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const bool taken =
      ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 && errno == EADDRINUSE;
  ::close(fd);
  return taken;
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST(WriterLock, HeldUntilReleasedAndNotReentrant) {
  tempDir tmp;
  const std::string game = makeGameDir(tmp, "game");
  const std::string lockFile = lockFileOf(game);

  singleInstance first = acquireSingleInstance(game);
  expectObtained(first);
  EXPECT_TRUE(lockNameTaken(game));
  EXPECT_EQ(std::filesystem::file_size(lockFile), 0u);

  expectBusy(acquireSingleInstance(game));

  first.release();
  EXPECT_FALSE(lockNameTaken(game));
  singleInstance again = acquireSingleInstance(game);
  expectObtained(again);
  again.release();
  EXPECT_TRUE(std::filesystem::exists(lockFile)) << "the lock file is never deleted";
}

// Holders in other processes: one that took the whole lock, and an unrelated program that only
// holds the lock file. Each ends by SIGKILL, after which the lock is free again.
struct otherHolder {
  const char* name;
  bool holdsName;  // the lock name; an unrelated program only has the file
  std::function<char(const std::string& gameDir)> hold;
};

char holdWholeLock(const std::string& game) {
  // Held for the rest of the child's life, which ends by SIGKILL.
  static singleInstance lock;
  lock = acquireSingleInstance(game);
  return !lock.busy && !lock.err ? 'h' : 'x';
}

char holdOnlyTheFile(const std::string& game) {
  const int fd = ::open(lockFileOf(game).c_str(), O_RDWR);
  return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'h' : 'x';
}

class WriterLockHeldElsewhere : public ::testing::TestWithParam<otherHolder> {};

TEST_P(WriterLockHeldElsewhere, BusyUntilTheHolderIsKilled) {
  tempDir tmp;
  const std::string game = makeGameDir(tmp, "game");
  const std::string lockFile = lockFileOf(game);
  singleInstance creator = acquireSingleInstance(game);
  expectObtained(creator);
  creator.release();
  const ino_t before = inodeOf(lockFile);

  childProcess holder([&] { return GetParam().hold(game); });
  ASSERT_EQ(holder.report(), 'h');

  singleInstance busy = acquireSingleInstance(game);
  expectBusy(busy);
  EXPECT_EQ(lockNameTaken(game), GetParam().holdsName) << "a busy outcome holds nothing";
  busy.release();  // does nothing
  expectBusy(acquireSingleInstance(game));

  holder.killAndReap();
  singleInstance after = acquireSingleInstance(game);
  expectObtained(after);
  after.release();
  EXPECT_EQ(inodeOf(lockFile), before) << "the old lock file is reused";
}

INSTANTIATE_TEST_SUITE_P(
    Holders, WriterLockHeldElsewhere,
    ::testing::Values(otherHolder{"WriterProcess", true, holdWholeLock},
                      otherHolder{"UnrelatedFileHolder", false, holdOnlyTheFile}),
    [](const ::testing::TestParamInfo<otherHolder>& info) { return info.param.name; });

TEST(WriterLock, MissingDataDirectoryIsAnErrorNotBusy) {
  tempDir tmp;
  const std::string game = tmp / "game";
  std::filesystem::create_directories(game);

  const singleInstance lock = acquireSingleInstance(game);
  EXPECT_FALSE(lock.busy);
  ASSERT_TRUE(lock.err);
  EXPECT_TRUE(lock.err.is(errorKind::notExist));
  EXPECT_THAT(lock.err.message(), HasSubstr("no such file or directory")) << lock.err.message();
  EXPECT_FALSE(lockNameTaken(game));
  EXPECT_FALSE(std::filesystem::exists(game + "/ostrune-background-updater"));
}

TEST(WriterLock, PathWithNulIsAnError) {
  tempDir tmp;
  const std::string game = makeGameDir(tmp, "game");
  const singleInstance lock = acquireSingleInstance(game + std::string(1, '\0') + "x");
  EXPECT_FALSE(lock.busy);
  EXPECT_TRUE(lock.err);
  expectObtained(acquireSingleInstance(game));
}

TEST(WriterLock, DifferentGameDirectoriesDoNotBlockEachOther) {
  tempDir tmp;
  singleInstance a = acquireSingleInstance(makeGameDir(tmp, "a"));
  singleInstance b = acquireSingleInstance(makeGameDir(tmp, "b"));
  expectObtained(a);
  expectObtained(b);
  a.release();
  b.release();
}

TEST(WriterLock, SymlinkedGameDirectorySharesTheTargetsLock) {
  tempDir tmp;
  const std::string target = makeGameDir(tmp, "target");
  const std::string link = tmp / "link";
  std::filesystem::create_directory_symlink(target, link);
  EXPECT_EQ(lockKeyFor(link), lockKeyFor(target));

  singleInstance viaLink = acquireSingleInstance(link + "/");
  expectObtained(viaLink);
  expectBusy(acquireSingleInstance(target));
  EXPECT_TRUE(
      std::filesystem::is_regular_file(std::filesystem::symlink_status(lockFileOf(target))));
  viaLink.release();
}

TEST(WriterLock, StartedProgramsDoNotInheritIt) {
  tempDir tmp;
  const std::string game = makeGameDir(tmp, "game");
  singleInstance lock = acquireSingleInstance(game);
  expectObtained(lock);

  // binaryRun returns once the exec, which closes the descriptors not to be inherited, is done.
  binaryRunOptions options;
  options.output = binaryRunOptions::streams::inherited;
  const binaryRun program({"/bin/sh", "-c", "exec sleep 60"}, options);
  lock.release();
  singleInstance next = acquireSingleInstance(game);
  expectObtained(next);
  next.release();
}

}  // namespace
}  // namespace ostrune
