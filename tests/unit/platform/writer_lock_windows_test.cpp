#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/system_error.h"
#include "base/win32_text_windows.h"
#include "lock_outcome_expect.h"
#include "platform/writer_lock.h"
#include "support/child_process_windows.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

// A game directory with its data directory, so that the lock file can be created.
std::string makeGameDir(const testing::tempDir& tmp, const std::string& name) {
  const std::string dir = tmp / name;
  std::filesystem::create_directories(testing::nativePath(dir + "\\ostrune-background-updater"));
  return dir;
}

std::string lockFileOf(const std::string& gameDir) {
  return gameDir + "\\ostrune-background-updater\\native-writer.lock";
}

// Whether a mutex of the game directory's name exists right now.
bool mutexExists(const std::string& gameDir) {
  HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, toWide(writerLockName(lockKeyFor(gameDir)))->c_str());
  if (!h) return false;
  CloseHandle(h);
  return true;
}

TEST(WriterLock, HeldUntilReleasedAndNotReentrant) {
  testing::tempDir tmp;
  const std::string game = makeGameDir(tmp, "game");

  singleInstance first = acquireSingleInstance(game);
  expectObtained(first);
  EXPECT_TRUE(mutexExists(game));
  EXPECT_TRUE(std::filesystem::exists(testing::nativePath(lockFileOf(game))));
  expectBusy(acquireSingleInstance(game));

  first.release();
  EXPECT_FALSE(mutexExists(game));
  singleInstance again = acquireSingleInstance(game);
  expectObtained(again);
  again.release();
  EXPECT_TRUE(std::filesystem::exists(testing::nativePath(lockFileOf(game))))
      << "the lock file is never deleted";
}

// Holders in another process: one that took the whole lock (busy at the mutex), and an unrelated
// program that only has the lock file open without sharing (busy at the file). Each is ended
// abruptly, after which the lock is free again.
struct otherHolder {
  const char* name;
  const wchar_t* mode;
  const char* ready;
  bool holdsMutex;
};

class WriterLockHeldElsewhere : public ::testing::TestWithParam<otherHolder> {};

TEST_P(WriterLockHeldElsewhere, BusyUntilTheHolderEnds) {
  testing::tempDir tmp;
  const std::string game = makeGameDir(tmp, "game");
  acquireSingleInstance(game).release();  // creates the lock file

  const otherHolder& holder = GetParam();
  const std::string target = holder.holdsMutex ? game : lockFileOf(game);
  testing::windowsChild child(std::wstring(holder.mode) + L" " + testing::quotedArg(target));
  ASSERT_EQ(child.readLine(), holder.ready);

  singleInstance busy = acquireSingleInstance(game);
  expectBusy(busy);
  EXPECT_EQ(mutexExists(game), holder.holdsMutex) << "a busy outcome holds nothing";
  busy.release();  // does nothing
  expectBusy(acquireSingleInstance(game));

  child.terminate();
  singleInstance after = acquireSingleInstance(game);
  expectObtained(after);
  after.release();
}

INSTANTIATE_TEST_SUITE_P(
    Holders, WriterLockHeldElsewhere,
    ::testing::Values(otherHolder{"WriterProcess", L"hold-writer-lock", "obtained", true},
                      otherHolder{"UnrelatedFileHolder", L"hold-file", "held", false}),
    [](const ::testing::TestParamInfo<otherHolder>& info) { return info.param.name; });

TEST(WriterLock, OtherSpellingOfTheDirectoryIsBusyInAnotherProcess) {
  testing::tempDir tmp;
  const std::string game = makeGameDir(tmp, "MixedCase");
  singleInstance held = acquireSingleInstance(tmp / "mixedcase");
  expectObtained(held);
  testing::windowsChild child(L"hold-writer-lock " + testing::quotedArg(tmp / "MIXEDCASE"));
  EXPECT_EQ(child.readLine(), "busy");
  held.release();
}

TEST(WriterLock, MissingDataDirectoryIsAnErrorNotBusy) {
  testing::tempDir tmp;
  const singleInstance lock = acquireSingleInstance(tmp.path());
  EXPECT_FALSE(lock.busy);
  ASSERT_TRUE(lock.err);
  EXPECT_EQ(lock.err.systemCode(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(lock.err.message(), windowsError({}, ERROR_PATH_NOT_FOUND).message());
  EXPECT_FALSE(lock.err.message().empty());
  EXPECT_FALSE(mutexExists(tmp.path()));
  EXPECT_FALSE(std::filesystem::exists(testing::nativePath(tmp / "ostrune-background-updater")));
}

TEST(WriterLock, PathWithNulIsAnError) {
  testing::tempDir tmp;
  const std::string game = makeGameDir(tmp, "game");
  const singleInstance lock = acquireSingleInstance(game + std::string(1, '\0') + "x");
  EXPECT_FALSE(lock.busy);
  EXPECT_TRUE(lock.err);
  singleInstance after = acquireSingleInstance(game);
  expectObtained(after);
  after.release();
}

TEST(WriterLock, DifferentGameDirectoriesDoNotBlockEachOther) {
  testing::tempDir tmp;
  singleInstance a = acquireSingleInstance(makeGameDir(tmp, "a"));
  singleInstance b = acquireSingleInstance(makeGameDir(tmp, "b"));
  expectObtained(a);
  expectObtained(b);
  a.release();
  b.release();
}

TEST(WriterLock, StartedProgramsDoNotInheritIt) {
  testing::tempDir tmp;
  const std::string game = makeGameDir(tmp, "game");
  singleInstance lock = acquireSingleInstance(game);
  expectObtained(lock);
  testing::windowsChild child(L"wait");  // inherits every inheritable handle
  ASSERT_EQ(child.readLine(), "waiting");
  lock.release();
  singleInstance next = acquireSingleInstance(game);
  expectObtained(next);
  next.release();
}

}  // namespace
}  // namespace ostrune
