#include <windows.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "base/path.h"
#include "platform/platform.h"
#include "platform/win32_text.h"
#include "support.h"

namespace ostrune {
namespace {

TEST(ProcessAlive, ItselfAndARunningChild) {
  EXPECT_TRUE(processAlive(currentProcessId()));
  EXPECT_EQ(currentProcessId(), static_cast<int64_t>(GetCurrentProcessId()));
  wintest::childProcess child(L"wait");
  ASSERT_EQ(child.readLine(), "waiting");
  EXPECT_TRUE(processAlive(child.pid()));
}

TEST(ProcessAlive, EndedChildEvenWhileItsHandleIsOpen) {
  DWORD pid = 0;
  {
    wintest::childProcess child(L"exit");
    pid = child.pid();
    WaitForSingleObject(child.process(), INFINITE);
    // Our handle keeps the ended process openable; the wait is signalled at once.
    EXPECT_FALSE(processAlive(pid));
  }
  EXPECT_FALSE(processAlive(pid));
}

TEST(ProcessAlive, IdsThatNameNoProcess) {
  const int64_t self = currentProcessId();
  for (const int64_t pid :
       {int64_t{0x3FFFFFFC}, int64_t{0}, int64_t{-1}, (int64_t{1} << 32) + self}) {
    EXPECT_FALSE(processAlive(pid)) << pid;
  }
}

TEST(ExecutablePath, IsThisTestProgram) {
  const auto path = executablePath();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_TRUE(isAbsPath(*path)) << *path;
  EXPECT_EQ(basePath(*path), "test_platform_windows.exe");
  EXPECT_TRUE(wintest::fileExists(*path));
}

}  // namespace
}  // namespace ostrune
