#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "status_files_fixture.h"
#include "time_zone.h"

namespace ostrune {
namespace {

using ::testing::HasSubstr;
using testing::readFile;
using ::testing::StartsWith;
using testing::tempDir;
using testing::writeFile;

// Runs the test body in a time zone five and a half hours east of UTC, then restores the old one.
class inZone {
 public:
  explicit inZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    testing::setTimeZone(tz);
  }
  ~inZone() { testing::setTimeZone(saved_); }

 private:
  std::optional<std::string> saved_;
};

TEST_F(StatusFiles, LogLinesCarryLocalTimeAndLevelAndAreAppended) {
  inZone zone("XYZ-5:30");
  u.logf("INFO", "started {} with {}", "pass", 3);
  clk.at = instant(0) + std::chrono::hours(14);  // past local midnight
  u.logLine("ERROR", "two\nlines");
  EXPECT_EQ(readFile(u.paths.logFile),
            "[2024-03-05 15:50:30] [INFO] started pass with 3\n"
            "[2024-03-06 05:50:30] [ERROR] two\nlines\n");
}

TEST_F(StatusFiles, LogCreatesItsDirectory) {
  ASSERT_FALSE(exists(u.paths.dataDir));
  u.logLine("INFO", "x");
  EXPECT_TRUE(std::filesystem::is_directory(u.paths.dataDir));
  EXPECT_THAT(readFile(u.paths.logFile), HasSubstr("] [INFO] x\n"));
}

// Past 10 MiB the log is moved to "<log>.1", replacing the one before, and begun again: it and
// the one before never hold much more than 20 MiB.
TEST_F(StatusFiles, LogIsRotatedOncePastTenMebibytes) {
  constexpr uintmax_t kTen = uintmax_t{10} << 20;
  const std::string older = u.paths.logFile + ".1";
  makeDataDir();
  writeFile(older, "the log before\n");
  writeFile(u.paths.logFile, "first line\n");
  std::filesystem::resize_file(testing::nativePath(u.paths.logFile), kTen - 1);

  u.logLine("INFO", "just below");
  const uintmax_t grown = std::filesystem::file_size(testing::nativePath(u.paths.logFile));
  EXPECT_GT(grown, kTen) << "not rotated while below the limit";
  EXPECT_EQ(readFile(older), "the log before\n");

  u.logLine("INFO", "past it");
  EXPECT_EQ(std::filesystem::file_size(testing::nativePath(older)), grown);
  EXPECT_THAT(readFile(older), StartsWith("first line\n"));
  const std::string begun = readFile(u.paths.logFile);
  EXPECT_THAT(begun, StartsWith("["));
  EXPECT_THAT(begun, ::testing::EndsWith("] [INFO] past it\n"));
  EXPECT_EQ(std::count(begun.begin(), begun.end(), '\n'), 1) << begun;

  u.logLine("ERROR", "next");
  EXPECT_THAT(readFile(u.paths.logFile), ::testing::EndsWith("] [ERROR] next\n"));
  EXPECT_EQ(std::filesystem::file_size(testing::nativePath(older)), grown);
}

TEST_F(StatusFiles, LogPathTakenByADirectoryWritesNothing) {
  std::filesystem::create_directories(u.paths.logFile);
  u.logLine("INFO", "lost");
  u.logLine("ERROR", "lost too");
  EXPECT_TRUE(std::filesystem::is_directory(u.paths.logFile));
  EXPECT_TRUE(std::filesystem::is_empty(u.paths.logFile));
}

TEST_F(StatusFiles, BackgroundStatusEscapesAndStampsInUTC) {
  inZone zone("XYZ-5:30");
  makeDataDir();
  writeFile(u.paths.statusFile, std::string(500, '#'));  // a longer old file is emptied first
  u.writeStatus("sse:state", "a=b:c\\d\ne\rf");
  EXPECT_EQ(readFile(u.paths.statusFile),
            "version=2.0.1\nstate=sse\\:state\ndetail=a\\=b\\:c\\\\d\\ne\rf\n"
            "updated_at=2024-03-05T10:20:30.123456789Z\npid=" +
                pid + "\n");
}

TEST_F(StatusFiles, BackgroundStatusTimeFractions) {
  makeDataDir();
  const std::pair<int64_t, std::string> rows[] = {
      {0, "2024-03-05T10:20:30Z"},
      {500'000'000, "2024-03-05T10:20:30.5Z"},
      {1'000, "2024-03-05T10:20:30.000001Z"},
      {1, "2024-03-05T10:20:30.000000001Z"},
  };
  for (const auto& [nanos, stamp] : rows) {
    clk.at = instant(nanos);
    u.writeStatus("idle", "");
    EXPECT_THAT(readFile(u.paths.statusFile), HasSubstr("\nupdated_at=" + stamp + "\n"));
  }
}

TEST_F(StatusFiles, BackgroundStatusDoesNotCreateTheDirectory) {
  u.writeStatus("idle", "x");
  EXPECT_FALSE(exists(u.paths.dataDir));
}

TEST_F(StatusFiles, VerifiedStatusLines) {
  makeDataDir();
  struct row {
    std::string message;
    std::vector<std::string> details;
    std::string messageLine;
    std::string detailsLine;
  };
  const row rows[] = {
      {"Актуальная версия",
       {"+ a.jar", "- b.jar"},
       "message=Актуальная версия",
       "details=+ a.jar\\n- b.jar"},
      {"", {}, "message=", "details="},
      {"one\ntwo\rthree",
       {"c\\d", "e\rf", "g\nh"},
       "message=one two three",
       "details=c\\\\d\\nef\\ng\\nh"},
      {"x=y:z \\", {"k=v:w"}, "message=x=y:z \\\\", "details=k=v:w"},
  };
  for (const row& r : rows) {
    u.verifiedStatus("CURRENT", "1.4.2", r.message, r.details);
    EXPECT_EQ(readFile(verifiedFile), "state=CURRENT\npack_version=1.4.2\n" + r.messageLine +
                                          "\nupdated_at=1709634030123\n" + r.detailsLine + "\n");
  }
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(u.paths.dataDir)) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"verified-status.properties"});
}

TEST_F(StatusFiles, VerifiedStatusWithoutDataDirLogsOneError) {
  u.verifiedStatus("ERROR", "", "Ошибка", {});
  EXPECT_FALSE(exists(verifiedFile));
  const std::string log = readFile(u.paths.logFile);
  EXPECT_THAT(log, StartsWith("["));
  EXPECT_THAT(log, HasSubstr("] [ERROR] write verified status: "));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(StatusFiles, MarkerHoldsPidAndVersionAndCreatesItsDirectory) {
  ASSERT_FALSE(u.writeMarker());
  EXPECT_EQ(readFile(u.paths.markerFile), pid + "\n2.0.1\n");
}

TEST_F(StatusFiles, MarkerDirectoryBlockedIsAnError) {
  std::filesystem::create_directories(u.paths.gameDir);
  writeFile(u.paths.dataDir, "not a directory");
  const error e = u.writeMarker();
  ASSERT_TRUE(e);
  EXPECT_THAT(e.message(), HasSubstr(u.paths.dataDir));
  EXPECT_EQ(readFile(u.paths.dataDir), "not a directory");
}

TEST_F(StatusFiles, ConcurrentLogLinesNeverInterleave) {
  makeDataDir();
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::string payload(300, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) u.logf("INFO", "{} {}", t, payload);
    });
  }
  for (auto& th : threads) th.join();
  const std::string log = readFile(u.paths.logFile);
  size_t lines = 0;
  for (size_t pos = 0; pos < log.size(); ++lines) {
    const size_t end = log.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_THAT(log.substr(pos, end - pos), ::testing::EndsWith(" " + payload));
    pos = end + 1;
  }
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace ostrune
