#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "status_files_fixture.h"
#include "support/child_process_windows.h"

namespace ostrune {
namespace {

using ::testing::HasSubstr;
using testing::readFile;

// Each lock covers one write of its own file: a writer stuck on one file never holds up the other
// file's writer. A second process that holds the status file without sharing keeps its writer
// retrying in open until it lets go; the log is a report, and a held log loses the line at once.
TEST_F(StatusFiles, LogAndStatusWritersAreIndependent) {
  makeDataDir();
  testing::writeFile(u.paths.logFile, "");
  {
    testing::windowsChild holder(L"hold-file " + testing::quotedArg(u.paths.logFile));
    ASSERT_EQ(holder.readLine(), "held");
    u.logLine("INFO", "lost while the log is held");
    u.writeStatus("idle", "while the log is held");
  }
  EXPECT_THAT(readFile(u.paths.statusFile), HasSubstr("detail=while the log is held\n"));
  u.logLine("INFO", "once the log is free");
  EXPECT_EQ(readFile(u.paths.logFile).find("lost while"), std::string::npos);
  EXPECT_THAT(readFile(u.paths.logFile), HasSubstr("] [INFO] once the log is free\n"));

  testing::writeFile(u.paths.statusFile, "");
  testing::windowsChild holder(L"hold-file-for 600 " + testing::quotedArg(u.paths.statusFile));
  ASSERT_EQ(holder.readLine(), "held");
  std::atomic<bool> heldDone = false;
  std::thread held([&] {
    u.writeStatus("idle", "held");
    heldDone = true;
  });
  // Long enough for the held writer to be inside its retries, well short of the hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  u.logLine("INFO", "while the status writer waits");
  EXPECT_FALSE(heldDone) << "the log write waited for the held status";
  held.join();
  EXPECT_EQ(holder.readLine(), "released");
  EXPECT_THAT(readFile(u.paths.logFile), HasSubstr("while the status writer waits"));
  EXPECT_THAT(readFile(u.paths.statusFile), HasSubstr("detail=held\n"));
}

}  // namespace
}  // namespace ostrune
