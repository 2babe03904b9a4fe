#include "signed/file_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "support/test_jars.h"
#include "support/test_keys.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

using testing::jarEntry;
using testing::tempDir;

// An entry describing the file at `path` as it is now.
manifestMod describe(const std::string& path) {
  return testing::signedEntry("mod", "mod.jar", testing::readFile(path));
}

struct fileCase {
  std::string name;
  // Makes the file under test at the given path and returns the entry to check it against.
  std::function<manifestMod(const std::string& path)> make;
  bool matches;
};

TEST(MatchesSigned, RegularZipOfTheListedSizeAndDigestWithTheDescriptor) {
  const fileCase cases[] = {
      {"matching jar",
       [](const std::string& p) {
         testing::writeJar(p);
         return describe(p);
       },
       true},
      {"stored entries only",
       [](const std::string& p) {
         testing::writeJar(p, {{"META-INF/mods.toml", "modId=\"x\"", true},
                               {"pad", std::string(200, 'z'), true}});
         return describe(p);
       },
       true},
      {"size one byte more",
       [](const std::string& p) {
         testing::writeJar(p);
         manifestMod m = describe(p);
         ++m.Size;
         return m;
       },
       false},
      {"digest of other content",
       [](const std::string& p) {
         testing::writeJar(p);
         manifestMod m = describe(p);
         m.SHA256 = testing::sha256Hex(testing::modJarBytes("other"));
         return m;
       },
       false},
      {"digest in upper case",
       [](const std::string& p) {
         testing::writeJar(p);
         manifestMod m = describe(p);
         std::ranges::transform(m.SHA256, m.SHA256.begin(), ::toupper);
         return m;
       },
       false},
      {"zip without the descriptor",
       [](const std::string& p) {
         testing::writeJar(p, {{"META-INF/MANIFEST.MF", std::string(200, 'm')}});
         return describe(p);
       },
       false},
      {"descriptor name in other case",
       [](const std::string& p) {
         testing::writeJar(p, {{"meta-inf/mods.toml", std::string(200, 'm')}});
         return describe(p);
       },
       false},
      {"descriptor in a subfolder",
       [](const std::string& p) {
         testing::writeJar(p, {{"x/META-INF/mods.toml", std::string(200, 'm')}});
         return describe(p);
       },
       false},
      {"not a zip",
       [](const std::string& p) {
         testing::writeFile(p, std::string(4096, 'j'));
         return describe(p);
       },
       false},
      {"zip cut short",
       [](const std::string& p) {
         testing::writeFile(p, testing::modJarBytes().substr(0, 200));
         return describe(p);
       },
       false},
      {"empty file",
       [](const std::string& p) {
         testing::writeFile(p, "");
         return describe(p);
       },
       false},
      {"link to a matching jar",
       [](const std::string& p) {
         testing::writeJar(p + ".real");
         std::filesystem::create_symlink(p + ".real", p);
         return describe(p + ".real");
       },
       false},
      {"directory",
       [](const std::string& p) {
         std::filesystem::create_directory(p);
         return testing::signedEntry("mod", "mod.jar", testing::modJarBytes());
       },
       false},
      {"named pipe",
       [](const std::string& p) {
         EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
         return testing::signedEntry("mod", "mod.jar", "");
       },
       false},
      {"missing file",
       [](const std::string&) { return testing::signedEntry("mod", "mod.jar", "x"); }, false},
  };
  for (const fileCase& c : cases) {
    tempDir dir;
    const std::string path = dir / "mod.jar";
    const manifestMod entry = c.make(path);
    EXPECT_EQ(matchesSigned(path, entry), c.matches) << c.name;
  }
}

TEST(MatchesSigned, FileLargerThanOneReadIsHashedWhole) {
  tempDir dir;
  const std::string path = dir / "big.jar";
  // A stored entry of 3 MiB and a bit: several reads, the last one partial.
  testing::writeJar(path, {{"META-INF/mods.toml", "modId=\"big\""},
                           {"blob.bin", std::string((3 << 20) + 12345, 'b'), true}});
  manifestMod entry = describe(path);
  EXPECT_TRUE(matchesSigned(path, entry));
  entry.SHA256 = testing::sha256Hex(testing::readFile(path).substr(1 << 20));
  EXPECT_FALSE(matchesSigned(path, entry));
}

}  // namespace
}  // namespace ostrune
