// The two ends of a download that a test brings about with POSIX means: a process killed
// mid-transfer, whose partial download the next one continues, and a disk that fills up, after
// which nothing is kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "fixtures/resume_fixture.h"
#include "support/child_process_posix.h"

namespace ostrune::testing {
namespace {

using ::testing::HasSubstr;

constexpr int64_t kStopAt = 96 * 1024;

class ResumePosix : public resumeFixture {};

TEST_F(ResumePosix, AKilledDownloadKeepsWhatArrivedForTheNext) {
  server.setFault(mod.entry.URL, serverFault().stalling(kStopAt));
  {
    childProcess downloader([this] {
      (void)download();
      return 'x';
    });
    waitForPartial(kStopAt);
    downloader.killAndReap();
  }
  const std::string kept = readFile(partial());
  EXPECT_EQ(kept, mod.bytes.substr(0, static_cast<size_t>(kStopAt)));

  server.release();
  server.clearFault(mod.entry.URL);
  ASSERT_FALSE(download());
  EXPECT_EQ(server.requests().back().headers["range"], "bytes=" + std::to_string(kStopAt) + "-");
  EXPECT_EQ(readFile(readyPath(mod)), mod.bytes);
  EXPECT_TRUE(temporaryDownloads().empty());
}

// Files of this process may not grow past `bytes` while it lives; a write beyond fails with
// EFBIG instead of ending the process.
class fileSizeLimit {
 public:
  explicit fileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    lower.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  fileSizeLimit(const fileSizeLimit&) = delete;
  fileSizeLimit& operator=(const fileSizeLimit&) = delete;
  ~fileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t oldHandler_;
};

TEST_F(ResumePosix, AFullDiskKeepsNothing) {
  error e;
  {
    const fileSizeLimit full(kStopAt);
    e = download();
  }
  ASSERT_TRUE(e);
  EXPECT_THAT(e.message(), HasSubstr("write")) << e.message();
  EXPECT_FALSE(std::filesystem::exists(partial()));
  EXPECT_FALSE(std::filesystem::exists(readyPath(mod)));
}

}  // namespace
}  // namespace ostrune::testing
