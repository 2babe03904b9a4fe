#include <string>

#include <gtest/gtest.h>

#include "base/path.h"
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

}  // namespace
}  // namespace ostrune
