#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/path.h"
#include "platform/platform.h"
#include "platform/writer_lock.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

TEST(LockKey, MatchesTheReferenceVectors) {
  const auto vectors = testing::conformance("lower.json");
  for (const auto& c : vectors.at("cases")) {
    const std::string text = testing::caseBytes(c, "text");
    EXPECT_EQ(lockKeyOfText(text), c.at("key").get<std::string>()) << c.dump();
  }
}

TEST(LockKey, WindowsGameDirectoryExample) {
  EXPECT_EQ(lockKeyOfText("C:\\Games\\Pack"), "6e8b43a0120adb88");
  EXPECT_EQ(lockKeyOfText("c:\\games\\pack"), "6e8b43a0120adb88");
}

TEST(LockKey, MissingDirectoryIsCleanedAsGiven) {
  testing::tempDir tmp;
  const std::string missing = tmp / "no/such/../game";
  EXPECT_EQ(lockKeyFor(missing + "//"), lockKeyOfText(cleanPath(missing)));
}

TEST(LockKey, LinksResolveToTheTarget) {
  testing::tempDir tmp;
  const std::string target = tmp / "Target";
  std::filesystem::create_directory(target);
  std::filesystem::create_directory_symlink(target, tmp / "link");
  std::filesystem::create_directory_symlink(tmp / "link", tmp / "chain");
  const std::string resolvedTarget = *resolveLinks(target);
  EXPECT_EQ(lockKeyFor(tmp / "chain"), lockKeyOfText(resolvedTarget));
  EXPECT_EQ(writerLockFile(linksResolvedOrGiven(tmp / "chain")),
            resolvedTarget + "/ostrune-background-updater/native-writer.lock");
}

TEST(LockKey, NameCarriesTheKey) {
  EXPECT_EQ(writerLockName("6e8b43a0120adb88"), "OSTRUNE_Background_Updater_6e8b43a0120adb88");
}

}  // namespace
}  // namespace ostrune
