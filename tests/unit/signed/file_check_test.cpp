#include "signed/file_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/text.h"
#include "fixtures/test_jars.h"
#include "fixtures/test_keys.h"
#include "platform_files.h"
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
  fileCheck::failure failed;  // none: the file matches
};

// The file holds `bytes`, and the entry describes them.
std::function<manifestMod(const std::string&)> holding(std::string bytes) {
  return [bytes](const std::string& p) {
    testing::writeFile(p, bytes);
    return describe(p);
  };
}

// The file is the standard mod jar, and the entry describes it with `change` applied.
std::function<manifestMod(const std::string&)> describedAs(
    std::function<void(manifestMod&)> change) {
  return [change](const std::string& p) {
    testing::writeJar(p);
    manifestMod m = describe(p);
    change(m);
    return m;
  };
}

std::string jarWithOnly(std::string name) {
  return testing::zipBytes({{std::move(name), std::string(200, 'm')}});
}

TEST(MatchesSigned, RegularZipOfTheListedSizeAndDigestWithTheDescriptor) {
  using failure = fileCheck::failure;
  const fileCase cases[] = {
      {"matching jar", holding(testing::modJarBytes()), failure::none},
      {"stored entries only",
       holding(testing::zipBytes(
           {{"META-INF/mods.toml", "modId=\"x\"", true}, {"pad", std::string(200, 'z'), true}})),
       failure::none},
      {"size one byte more", describedAs([](manifestMod& m) { ++m.Size; }), failure::size},
      {"digest of other content", describedAs([](manifestMod& m) {
         m.SHA256 = testing::sha256Hex(testing::modJarBytes("b"));
       }),
       failure::digest},
      {"digest in upper case", describedAs([](manifestMod& m) { m.SHA256 = toUpper(m.SHA256); }),
       failure::digest},
      {"zip without the descriptor", holding(jarWithOnly("META-INF/MANIFEST.MF")),
       failure::noModDescriptor},
      {"descriptor name in other case", holding(jarWithOnly("meta-inf/mods.toml")),
       failure::noModDescriptor},
      {"descriptor in a subfolder", holding(jarWithOnly("x/META-INF/mods.toml")),
       failure::noModDescriptor},
      {"not a zip", holding(std::string(4096, 'j')), failure::notZip},
      {"zip cut short", holding(testing::modJarBytes().substr(0, 200)), failure::notZip},
      {"empty file", holding(""), failure::notZip},
      {"directory",
       [](const std::string& p) {
         std::filesystem::create_directory(p);
         return testing::signedEntry("mod", "mod.jar", testing::modJarBytes());
       },
       failure::notRegular},
      {"missing file",
       [](const std::string&) { return testing::signedEntry("mod", "mod.jar", "x"); },
       failure::missing},
  };
  for (const fileCase& c : cases) {
    tempDir dir;
    const std::string path = dir / "mod.jar";
    const manifestMod entry = c.make(path);
    EXPECT_EQ(matchesSigned(path, entry), c.failed == failure::none) << c.name;
    EXPECT_EQ(checkSigned(path, entry).failed, c.failed) << c.name;
  }
}

// What the failed test found, for the line that reports it.
TEST(MatchesSigned, AFailedCheckKeepsWhatItFound) {
  tempDir dir;
  const std::string path = dir / "mod.jar";
  testing::writeJar(path);
  const std::string bytes = testing::readFile(path);
  manifestMod entry = describe(path);

  entry.Size += 7;
  fileCheck check = checkSigned(path, entry);
  EXPECT_EQ(check.failed, fileCheck::failure::size);
  EXPECT_EQ(check.foundSize, static_cast<int64_t>(bytes.size()));

  entry = describe(path);
  entry.SHA256 = testing::sha256Hex("other");
  check = checkSigned(path, entry);
  EXPECT_EQ(check.failed, fileCheck::failure::digest);
  EXPECT_EQ(check.foundSHA256, testing::sha256Hex(bytes));

  testing::writeFile(path, std::string(300, 'j'));
  check = checkSigned(path, describe(path));
  EXPECT_EQ(check.failed, fileCheck::failure::notZip);
  EXPECT_FALSE(check.err.ok());

  cancelToken cancel;
  cancel.fire();
  check = checkSigned(path, describe(path), cancel);
  EXPECT_EQ(check.failed, fileCheck::failure::unreadable);
  EXPECT_TRUE(check.err.is(errorKind::cancelled));
}

TEST(MatchesSigned, LinkToAMatchingJarDoesNotMatch) {
  tempDir dir;
  const std::string path = dir / "mod.jar";
  testing::writeJar(path + ".real");
  if (const std::optional<std::string> why = testing::makeFileLink(path + ".real", path)) {
    GTEST_SKIP() << *why;
  }
  EXPECT_FALSE(matchesSigned(path, describe(path + ".real")));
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

// One checker for files of every size, in an order that makes its memory grow and shrink: the
// reads end with the archive's tail in memory wherever the last chunk falls, and nothing of one
// file is seen in the next.
TEST(MatchesSigned, OneCheckerServesFilesOfEverySize) {
  tempDir dir;
  std::vector<jarEntry> manyNames;  // a directory longer than the tail the end record is sought in
  for (int i = 0; i < 3000; ++i) manyNames.push_back({fmt::format("assets/{:040}", i), "", true});
  manyNames.push_back({"META-INF/mods.toml", "modId=\"many\""});
  const auto blob = [](size_t n, std::string_view descriptor = "META-INF/mods.toml") {
    return std::vector<jarEntry>{{std::string(descriptor), "modId=\"big\""},
                                 {"blob.bin", std::string(n, 'b'), true}};
  };
  const struct {
    std::string name;
    std::vector<jarEntry> entries;
    bool matches;
  } cases[] = {
      {"2 MiB and most of a tail", blob((2 << 20) + 60000), true},
      {"small", blob(300), true},
      {"just under one read", blob((1 << 20) - 500), true},
      {"one read and a little", blob((1 << 20) + 1000), true},
      {"one read and more than a tail", blob((1 << 20) + 70000), true},
      {"one read and a little, no descriptor", blob((1 << 20) + 1000, "META-INF/other"), false},
      {"directory longer than the tail", manyNames, true},
      {"small, no descriptor", blob(300, "mods.toml"), false},
  };
  fileChecker checker;
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      const std::string path = dir / "mod.jar";
      testing::writeJar(path, c.entries);
      const manifestMod entry = describe(path);
      EXPECT_EQ(checker.matches(path, entry), c.matches) << c.name;
      EXPECT_EQ(matchesSigned(path, entry), c.matches) << c.name;
    }
  }
}

TEST(MatchesSigned, AFiredCancellationEndsTheCheck) {
  tempDir dir;
  const std::string path = dir / "big.jar";
  testing::writeJar(path, {{"META-INF/mods.toml", "modId=\"big\""},
                           {"blob.bin", std::string(3 << 20, 'b'), true}});
  const manifestMod entry = describe(path);
  cancelToken cancel;
  EXPECT_TRUE(matchesSigned(path, entry, cancel));
  cancel.fire();
  EXPECT_FALSE(matchesSigned(path, entry, cancel));
}

}  // namespace
}  // namespace ostrune
