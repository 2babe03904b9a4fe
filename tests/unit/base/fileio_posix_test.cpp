// What the file seam opens: reads take regular files only and never wait on a FIFO; writes in
// place never go through a link planted at their path.
#include "base/fileio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <vector>

#include "base/path.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::tempDir;

enum class planted { regular, linkToRegular, fifo, directory, missing, danglingLink };

struct placed {
  std::string path;
  std::string elsewhere;  // what a link leads to
};

placed plant(const tempDir& dir, planted kind) {
  placed p{dir / "file", dir / "elsewhere"};
  testing::writeFile(p.elsewhere, "elsewhere");
  switch (kind) {
    case planted::regular:
      testing::writeFile(p.path, "own");
      break;
    case planted::linkToRegular:
      fs::create_symlink(p.elsewhere, p.path);
      break;
    case planted::fifo:
      EXPECT_EQ(::mkfifo(p.path.c_str(), 0600), 0);
      break;
    case planted::directory:
      fs::create_directory(p.path);
      break;
    case planted::danglingLink:
      fs::create_symlink(dir / "nowhere", p.path);
      break;
    case planted::missing:
      break;
  }
  return p;
}

// Runs `op` and gives its error, failing the test instead of hanging when `op` waits on the FIFO
// at `path`: the other end opened for a moment lets it go (a read then sees the end).
error bounded(const std::string& path, const std::function<error()>& op) {
  std::future<error> done = std::async(std::launch::async, op);
  if (done.wait_for(10s) == std::future_status::ready) return done.get();
  ADD_FAILURE() << "the operation waited on " << path;
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
  std::this_thread::sleep_for(200ms);
  if (fd >= 0) ::close(fd);
  return done.get();
}

enum class outcome { ok, notExist, otherError };

template <class T>
error errorOf(const result<T>& r) {
  return r ? error{} : r.error();
}

outcome of(const error& e) {
  if (!e) return outcome::ok;
  return e.is(errorKind::notExist) ? outcome::notExist : outcome::otherError;
}

TEST(FileRead, OnlyRegularFilesAreReadAndNothingWaits) {
  struct readCase {
    const char* name;
    planted kind;
    outcome expected;
  };
  const readCase cases[] = {
      {"regular", planted::regular, outcome::ok},
      {"link to a regular file", planted::linkToRegular, outcome::ok},
      {"fifo", planted::fifo, outcome::otherError},
      {"directory", planted::directory, outcome::otherError},
      {"missing", planted::missing, outcome::notExist},
  };
  const std::pair<const char*, std::function<error(const std::string&)>> reads[] = {
      {"readFile", [](const std::string& p) { return errorOf(readFile(p)); }},
      {"readableFile::open", [](const std::string& p) { return errorOf(readableFile::open(p)); }},
  };
  for (const readCase& c : cases) {
    for (const auto& [opName, read] : reads) {
      SCOPED_TRACE(std::string(c.name) + ", " + opName);
      tempDir dir;
      const placed p = plant(dir, c.kind);
      const error e = bounded(p.path, [&, &read = read] { return read(p.path); });
      EXPECT_EQ(of(e), c.expected) << e.message();
    }
  }
  tempDir dir;
  const placed p = plant(dir, planted::linkToRegular);
  EXPECT_EQ(readFile(p.path).value_or(""), "elsewhere");
}

TEST(FileWriteInPlace, NeverGoesThroughAPlantedLinkNorIntoAnythingButAFile) {
  const std::pair<const char*, std::function<error(const std::string&)>> writes[] = {
      {"appendFile", [](const std::string& p) { return appendFile(p, "new"); }},
      {"writeFileInPlace", [](const std::string& p) { return writeFileInPlace(p, "new"); }},
      {"touchFile", [](const std::string& p) { return touchFile(p); }},
  };
  for (const planted kind :
       {planted::linkToRegular, planted::danglingLink, planted::fifo, planted::directory}) {
    for (const auto& [opName, write] : writes) {
      SCOPED_TRACE(fmt::format("{}, kind {}", opName, static_cast<int>(kind)));
      tempDir dir;
      const placed p = plant(dir, kind);
      const auto before = fs::last_write_time(p.elsewhere);
      std::this_thread::sleep_for(10ms);  // a touch would show in the time
      const error e = bounded(p.path, [&, &write = write] { return write(p.path); });
      EXPECT_TRUE(e);
      EXPECT_EQ(testing::readFile(p.elsewhere), "elsewhere");
      EXPECT_EQ(fs::last_write_time(p.elsewhere), before);
      EXPECT_FALSE(fs::exists(dir / "nowhere"));
    }
  }
  for (const auto& [opName, write] : writes) {
    SCOPED_TRACE(opName);
    tempDir dir;
    const placed p = plant(dir, planted::regular);
    EXPECT_FALSE(write(p.path));
  }
}

TEST(FileIOPosix, BoundedReadNeitherFillsMemoryNorTrustsTheSize) {
  tempDir tmp;
  // Eight gibibytes of holes: a whole read would take that much memory (or abort for want of it).
  const std::string sparse = tmp / "sparse";
  testing::writeFile(sparse, "12345 1700000000\n");
  fs::resize_file(sparse, uint64_t{8} << 30);
  const auto huge = readFileBounded(sparse, size_t{1} << 20);
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().message().find("larger than 1048576 bytes"), std::string::npos)
      << huge.error().message();

  // A regular file whose size says 0 and whose reading gives more: the read itself is bounded.
  const std::string status = "/proc/self/status";
  ASSERT_EQ(fs::file_size(status), 0u);
  EXPECT_FALSE(readFileBounded(status, 100));
  EXPECT_TRUE(readFileBounded(status, size_t{1} << 20));
}

// The descriptors this process has open, by number (the listing's own among them, the same each
// time while nothing else changes).
std::vector<std::string> openDescriptors() {
  std::vector<std::string> fds;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc/self/fd")) {
    fds.push_back(e.path().filename());
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

// Every way a call can fail, before or after it has opened something, gives back what it opened.
TEST(FileIOPosix, FailedCallsLeaveNoDescriptorOpen) {
  tempDir d;
  const std::string fifo = d / "fifo";
  const std::string directory = d / "dir";
  const std::string dangling = d / "dangling";
  const std::string file = d / "file";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(directory);
  fs::create_symlink(d / "nowhere", dangling);
  testing::writeFile(file, "0123456789");
  // A regular file whose size says 0, that reads as more (a bounded read fails while reading),
  // and one whose every read fails.
  const std::string grows = "/proc/self/status";
  const std::string unreadable = "/proc/self/mem";
  ASSERT_EQ(fs::file_size(unreadable), 0u);

  struct row {
    std::string name;
    std::function<error()> call;
  };
  const std::vector<row> rows = {
      {"readFile, FIFO", [&] { return errorOf(readFile(fifo)); }},
      {"readFile, directory", [&] { return errorOf(readFile(directory)); }},
      {"readFile, dangling link", [&] { return errorOf(readFile(dangling)); }},
      {"readFile, missing parent",
       [&] {
         return errorOf(readFile(joinPath({d / "none", "file"})));
       }},
      {"readFile, read fails", [&] { return errorOf(readFile(unreadable)); }},
      {"readableFile::open, FIFO", [&] { return errorOf(readableFile::open(fifo)); }},
      {"readableFile::open, directory", [&] { return errorOf(readableFile::open(directory)); }},
      {"readFileBounded, size over the limit", [&] { return errorOf(readFileBounded(file, 4)); }},
      {"readFileBounded, reads over the limit", [&] { return errorOf(readFileBounded(grows, 8)); }},
      {"readFileBounded, read fails", [&] { return errorOf(readFileBounded(unreadable, 8)); }},
      {"appendFile, FIFO", [&] { return appendFile(fifo, "x"); }},
      {"appendFile, directory", [&] { return appendFile(directory, "x"); }},
      {"appendFile, dangling link", [&] { return appendFile(dangling, "x"); }},
      {"writeFileInPlace, FIFO", [&] { return writeFileInPlace(fifo, "x"); }},
      {"writeFileInPlace, directory", [&] { return writeFileInPlace(directory, "x"); }},
      {"writeFileInPlace, missing parent",
       [&] {
         return writeFileInPlace(joinPath({d / "none", "f"}), "x");
       }},
      {"touchFile, FIFO", [&] { return touchFile(fifo); }},
      {"touchFile, directory", [&] { return touchFile(directory); }},
      {"touchFile, dangling link", [&] { return touchFile(dangling); }},
      {"syncDirectory, regular file", [&] { return syncDirectory(file); }},
      {"syncDirectory, missing", [&] { return syncDirectory(d / "none"); }},
      {"createDirectories, file in the way",
       [&] {
         return createDirectories(joinPath({file, "sub"}));
       }},
      {"exclusiveFile::create, missing directory",
       [&] { return errorOf(exclusiveFile::create(d / "none", "t", ".tmp")); }},
      {"exclusiveFile::create, file for a directory",
       [&] { return errorOf(exclusiveFile::create(file, "t", ".tmp")); }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::vector<std::string> before = openDescriptors();
    const error e = bounded(fifo, r.call);
    EXPECT_TRUE(e);
    EXPECT_EQ(openDescriptors(), before) << e.message();
  }

  // A file that is closed by hand is closed once, and one given up unclosed is closed too.
  const std::vector<std::string> before = openDescriptors();
  {
    result<exclusiveFile> closed = exclusiveFile::create(d.path(), "t", ".tmp");
    ASSERT_TRUE(closed) << closed.error().message();
    EXPECT_FALSE(closed->close());
    EXPECT_FALSE(closed->close());
    result<exclusiveFile> kept = exclusiveFile::create(d.path(), "t", ".tmp");
    ASSERT_TRUE(kept) << kept.error().message();
    result<readableFile> read = readableFile::open(kept->path());
    ASSERT_TRUE(read) << read.error().message();
    *closed = std::move(*kept);
  }
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace ostrune
