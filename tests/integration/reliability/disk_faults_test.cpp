// The disk under the updater fails: the mods folder fills up during a download, the data
// directory turns read-only. Small tmpfs mounts make these faults real; they need root, and the
// tests are skipped without it. As root, permission bits stop no write, so read-only is a remount.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "fixtures/pack_fixture.h"
#include "fixtures/test_jars.h"
#include "fixtures/test_keys.h"

namespace ostrune::testing {
namespace {

using ::testing::HasSubstr;

namespace fs = std::filesystem;

// A tmpfs mounted over `dir` for the life of the object.
class tmpfsMount {
 public:
  tmpfsMount(std::string dir, const std::string& options) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    if (::geteuid() != 0) {
      why_ = "not running as root";
    } else if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("mount -t tmpfs: ") + std::strerror(errno);
    }
  }
  ~tmpfsMount() {
    if (why_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  tmpfsMount(const tmpfsMount&) = delete;
  tmpfsMount& operator=(const tmpfsMount&) = delete;

  // Empty when mounted; otherwise why not.
  const std::string& unavailable() const { return why_; }
  // Mounts it again with other options: "ro", "rw", "size=8m".
  bool remount(const std::string& options, unsigned long flags = 0) {
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | flags, options.c_str()) == 0;
  }

 private:
  std::string dir_;
  std::string why_;
};

class DiskFaults : public packFixture {
 protected:
  // A mod jar of about `size` bytes, served at its url.
  packFile bigModFile(const std::string& id, size_t size) {
    std::mt19937_64 random(42);
    std::string padding(size, '\0');
    for (char& c : padding) c = static_cast<char>(random());
    std::vector<jarEntry> entries = modJarEntries(id);
    entries.push_back({"assets/padding.bin", std::move(padding), true});
    packFile f;
    f.bytes = zipBytes(entries);
    f.entry = signedEntry(id, id + ".jar", f.bytes);
    server.setFile(f.entry.URL, f.bytes);
    return f;
  }
  std::vector<std::string> readyFiles() const {
    std::vector<std::string> found;
    for (const std::string& name : modsFolder()) {
      if (name.ends_with(".ostrune-v2-ready")) found.push_back(name);
    }
    return found;
  }
};

#define SKIP_UNLESS_MOUNTED(m) \
  if (!(m).unavailable().empty()) GTEST_SKIP() << "no tmpfs for this fault: " << (m).unavailable()

TEST_F(DiskFaults, ModsFolderFullDuringADownloadFailsThePassAndLeavesNoPartialFile) {
  tmpfsMount mods(paths.modsDir, "size=1m");
  SKIP_UNLESS_MOUNTED(mods);
  const packFile small = modFile("alpha", "alpha.jar");
  const packFile big = bigModFile("beta", 1536 * 1024);
  publish(1100, {small, big});

  const error e = pass();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message().rfind("download beta.jar: ", 0), 0u) << e.message();
  EXPECT_THAT(e.message(), HasSubstr(": no space left on device")) << e.message();
  EXPECT_EQ(verified().state, "ERROR");
  EXPECT_EQ(verified().message, "Ошибка защищённого обновления: " + e.message());
  EXPECT_TRUE(temporaryDownloads().empty());
  // The small file waits as a checked ready file; nothing is in place yet.
  EXPECT_EQ(modsFolder(), std::vector<std::string>{"alpha.jar.ostrune-v2-ready"});

  ASSERT_TRUE(mods.remount("size=8m"));
  ASSERT_FALSE(pass());
  EXPECT_EQ(modsFolder(), (std::vector<std::string>{"alpha.jar", "beta.jar"}));
  EXPECT_TRUE(installed(big));
}

TEST_F(DiskFaults, ReadOnlyDataDirectoryBeforeTheFirstManifestChangesNothing) {
  tmpfsMount data(paths.dataDir, "size=4m");
  SKIP_UNLESS_MOUNTED(data);
  ASSERT_TRUE(data.remount("", MS_RDONLY));
  publish(1100, {modFile("alpha", "alpha.jar")});

  const error e = pass();
  ASSERT_TRUE(e);
  EXPECT_THAT(e.message(), HasSubstr(": read-only file system")) << e.message();
  EXPECT_TRUE(modsFolder().empty());
  EXPECT_EQ(storedManifest(), "");

  ASSERT_TRUE(data.remount(""));
  ASSERT_FALSE(pass());
  EXPECT_EQ(modsFolder(), std::vector<std::string>{"alpha.jar"});
  EXPECT_EQ(verified().state, "CURRENT");
}

TEST_F(DiskFaults, ReadOnlyDataDirectoryLaterStillLetsTheStoredPackLand) {
  tmpfsMount data(paths.dataDir, "size=4m");
  SKIP_UNLESS_MOUNTED(data);
  const packFile a = modFile("alpha", "alpha.jar");
  publish(1100, {a});
  ASSERT_FALSE(pass());
  const verifiedState before = verified();

  // The installed jar goes missing while nothing can be written to the data directory: the same
  // revision needs no store, so the jar comes back; only the reports cannot be written.
  fs::remove(modPath("alpha.jar"));
  ASSERT_TRUE(data.remount("", MS_RDONLY));
  EXPECT_FALSE(pass());
  EXPECT_TRUE(installed(a));
  EXPECT_EQ(modsFolder(), std::vector<std::string>{"alpha.jar"});
  EXPECT_EQ(verified().state, before.state);
  EXPECT_EQ(verified().packVersion, before.packVersion);
}

}  // namespace
}  // namespace ostrune::testing
