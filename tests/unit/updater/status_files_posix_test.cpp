#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/game_process.h"
#include "status_files_fixture.h"

namespace ostrune {
namespace {

using ::testing::HasSubstr;
using testing::readFile;
using testing::writeFile;

TEST_F(StatusFiles, LinksPlantedAtTheirPathsLeaveTheirTargetsAlone) {
  makeDataDir();
  const std::string target = u.paths.gameDir + "/elsewhere";
  writeFile(target, "elsewhere");
  for (const std::string* path : {&u.paths.logFile, &u.paths.statusFile, &u.paths.markerFile}) {
    std::filesystem::create_symlink(target, *path);
  }
  u.logLine("INFO", "x");
  u.writeStatus("idle", "x");
  EXPECT_FALSE(u.writeMarker());
  EXPECT_EQ(readFile(target), "elsewhere");
  // The marker is replaced by a file of its own; the others are left unwritten.
  EXPECT_FALSE(std::filesystem::is_symlink(u.paths.markerFile));
  EXPECT_EQ(readFile(u.paths.markerFile), pid + "\n2.0.1\n");
  EXPECT_TRUE(std::filesystem::is_symlink(u.paths.logFile));
  EXPECT_TRUE(std::filesystem::is_symlink(u.paths.statusFile));
}

// Each lock covers one write of its own file: a writer stuck on one file never holds up the other
// file's writer. A FIFO without a reader keeps its writer waiting in open.
TEST_F(StatusFiles, LogAndStatusWritersAreIndependent) {
  if (const std::optional<std::string> why = testing::scriptedMarkerUnavailable()) {
    GTEST_SKIP() << *why;
  }
  makeDataDir();
  // One writer is held inside the open of its file while the other one writes: a lock shared
  // between the two would stop the other write, and the test with it.
  const auto heldWhileOtherWrites = [&](const std::string& heldPath, auto heldWrite,
                                        std::function<void()> otherWrite) {
    testing::scriptedMarker hold(
        heldPath, [](size_t) { return std::string(); }, std::move(otherWrite));
    heldWrite();
    EXPECT_GE(hold.looks(), 1u);
  };
  heldWhileOtherWrites(
      u.paths.logFile, [&] { u.logLine("INFO", "held"); },
      [&] { u.writeStatus("idle", "while the log writer waits"); });
  EXPECT_THAT(readFile(u.paths.statusFile), HasSubstr("detail=while the log writer waits\n"));
  heldWhileOtherWrites(
      u.paths.statusFile, [&] { u.writeStatus("idle", "held"); },
      [&] { u.logLine("INFO", "while the status writer waits"); });
  EXPECT_THAT(readFile(u.paths.logFile), HasSubstr("while the status writer waits"));
}

}  // namespace
}  // namespace ostrune
