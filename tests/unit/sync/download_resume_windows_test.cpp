// A disk that fills up during a download, as Windows lets a test bring it about: another handle
// locks the partial download from some byte on, so that writes there fail as on a full disk.
// Nothing is kept.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/resume_fixture.h"
#include "support/under_wine.h"

namespace ostrune::testing {
namespace {

class ResumeWindows : public resumeFixture {};

TEST_F(ResumeWindows, AFailedWriteKeepsNothing) {
  writeFile(partial(), "");
  HANDLE h = CreateFileW(nativePath(partial()).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED from{};
  from.Offset = 64 * 1024;
  ASSERT_TRUE(
      LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, 0, &from));
  const error e = download();
  UnlockFileEx(h, 0, MAXDWORD, 0, &from);
  CloseHandle(h);
  if (!e && underWine()) GTEST_SKIP() << "Wine does not refuse writes to a locked region";
  ASSERT_TRUE(e);
  EXPECT_THAT(e.message(), ::testing::HasSubstr("write")) << e.message();
  EXPECT_FALSE(std::filesystem::exists(nativePath(partial())));
  EXPECT_FALSE(std::filesystem::exists(nativePath(readyPath(mod))));
}

}  // namespace
}  // namespace ostrune::testing
