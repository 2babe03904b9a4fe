// The envelope's gzip copy that publish writes beside it for the web server, and check's word on
// a copy that no longer matches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "pack_workspace.h"
#include "support/test_gzip.h"

namespace ostrune::pack {
namespace {

namespace fs = std::filesystem;

// What the system's own gzip makes of a file: its decompressed bytes, or nothing when it refuses.
std::optional<std::string> gunzipWithTool(const std::string& path) {
  FILE* p = ::popen(("gzip -dc '" + path + "' 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  return ::pclose(p) == 0 ? std::optional(out) : std::nullopt;
}

class CompressedEnvelope : public packWorkspace {
 protected:
  binaryOutcome publish(const std::string& revision) {
    return runPackInProcess({"publish", "--mods", dir / "mods", "--revision", revision, "--date",
                             "2025.01.31", "--key", privateKey(), "--dir", dir / "pack"});
  }
  std::string envelope() const { return dir / "pack/manifest-v2.json"; }
  std::string gz() const { return dir / "pack/manifest-v2.json.gz"; }
};

TEST_F(CompressedEnvelope, PublishWritesACopyThatGzipDecompressesToTheEnvelope) {
  ASSERT_EQ(publish("1064").exitCode, 0);
  ASSERT_TRUE(fs::exists(gz()));
  EXPECT_EQ(gunzipWithTool(gz()), readFile(envelope()));
  EXPECT_LT(fs::file_size(gz()), fs::file_size(envelope()));
  EXPECT_EQ(fs::status(gz()).permissions() & fs::perms::others_read, fs::perms::others_read);

  // The same envelope gives the same copy, byte for byte: no time or name in its header.
  const std::string first = readFile(gz());
  fs::remove(gz());
  ASSERT_EQ(publish("1064").exitCode, 0);
  EXPECT_EQ(readFile(gz()), first);

  writeModJar(dir / "mods", "alpha.jar", "alpha changed");
  ASSERT_EQ(publish("1065").exitCode, 0);
  EXPECT_EQ(gunzipWithTool(gz()), readFile(envelope()));

  // Under a strict umask the web server can still read it, whether written or left in place.
  const mode_t before = ::umask(077);
  fs::remove(gz());
  writeModJar(dir / "mods", "alpha.jar", "alpha once more");
  const binaryOutcome strict = publish("1066");
  fs::permissions(gz(), fs::perms::others_read, fs::perm_options::remove);
  const binaryOutcome again = publish("1066");
  ::umask(before);
  ASSERT_EQ(strict.exitCode, 0) << strict.err;
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(gunzipWithTool(gz()), readFile(envelope()));
  EXPECT_EQ(fs::status(gz()).permissions() & fs::perms::others_read, fs::perms::others_read);
}

TEST_F(CompressedEnvelope, CheckSaysWhenTheCopyDiffersFromTheEnvelope) {
  ASSERT_EQ(publish("1064").exitCode, 0);
  const std::string older = readFile(gz());
  const std::string olderEnvelope = readFile(envelope());
  writeModJar(dir / "mods", "alpha.jar", "alpha changed");
  ASSERT_EQ(publish("1065").exitCode, 0);
  const std::string current = readFile(gz());

  struct copyCase {
    const char* what;
    std::string bytes;  // the copy's contents; empty: no copy at all
    int exitCode;
    std::string said;
  };
  const std::vector<copyCase> cases = {
      {"the matching copy", current, 0, "all 3 listed jars present"},
      {"no copy (a web server compresses on its own)", "", 0, "all 3 listed jars present"},
      {"the previous revision's copy", older, 1, gz() + ": differs from the envelope"},
      {"a copy cut short", current.substr(0, current.size() / 2), 1,
       gz() + ": not a complete gzip file"},
      {"a copy with bytes after its end", current + "x", 1, gz() + ": not a complete gzip file"},
      {"not gzip at all", olderEnvelope, 1, gz() + ": not a complete gzip file"},
      {"gzip of other bytes", ostrune::testing::gzipped("{}"), 1, "differs from the envelope"},
  };
  for (const copyCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.bytes.empty()) {
      fs::remove(gz());
    } else {
      writeFile(gz(), c.bytes);
    }
    const binaryOutcome checked = runPackInProcess({"check", "--dir", dir / "pack"});
    EXPECT_EQ(checked.exitCode, c.exitCode) << checked.out << checked.err;
    EXPECT_THAT(checked.out + checked.err, HasSubstr(c.said));
  }
}

}  // namespace
}  // namespace ostrune::pack
