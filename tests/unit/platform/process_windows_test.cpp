#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/path.h"
#include "base/win32_text_windows.h"
#include "platform/platform.h"
#include "support/child_process_windows.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

TEST(ProcessAlive, ItselfAndARunningChild) {
  EXPECT_TRUE(processAlive(currentProcessId()));
  EXPECT_EQ(currentProcessId(), static_cast<int64_t>(GetCurrentProcessId()));
  testing::windowsChild child(L"wait");
  ASSERT_EQ(child.readLine(), "waiting");
  EXPECT_TRUE(processAlive(child.pid()));
}

TEST(ProcessAlive, EndedChildEvenWhileItsHandleIsOpen) {
  DWORD pid = 0;
  {
    testing::windowsChild child(L"exit");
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
  EXPECT_EQ(basePath(*path), "test_platform.exe");
  EXPECT_TRUE(std::filesystem::exists(testing::nativePath(*path)));
}

}  // namespace
}  // namespace ostrune
