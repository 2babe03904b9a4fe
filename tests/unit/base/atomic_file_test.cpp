#include "base/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace ostrune {
namespace {

using ::testing::StartsWith;
using testing::tempDir;

std::vector<std::string> temporaryNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".verified-")) names.push_back(name);
  }
  return names;
}

TEST(AtomicBytes, CreatesThenReplacesTheTarget) {
  tempDir dir;
  const std::string target = dir / "verified-status.properties";
  ASSERT_FALSE(atomicBytes(target, "first\n"));
  EXPECT_EQ(testing::readFile(target), "first\n");
  ASSERT_FALSE(atomicBytes(target, std::string("second\0bytes", 12)));
  EXPECT_EQ(testing::readFile(target), std::string("second\0bytes", 12));
  EXPECT_TRUE(temporaryNames(dir.path()).empty());
}

TEST(AtomicBytes, OntoADirectoryReturnsTheRenameErrorAndLeavesNoTemporaryFile) {
  tempDir dir;
  const std::string target = dir / "occupied";
  std::filesystem::create_directory(target);
  testing::writeFile(target + "/inside", "kept");

  const error e = atomicBytes(target, "content");
  ASSERT_TRUE(e);
  EXPECT_THAT(e.message(), StartsWith("rename ")) << e.message();
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_EQ(testing::readFile(target + "/inside"), "kept");
  EXPECT_TRUE(temporaryNames(dir.path()).empty());
}

TEST(AtomicBytes, MissingDirectoryGivesTheCreationError) {
  tempDir dir;
  const error e = atomicBytes(dir / "absent/file", "content");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.is(errorKind::notExist)) << e.message();
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

TEST(AtomicBytes, ManyReplacementsLeaveOnlyTheTarget) {
  tempDir dir;
  const std::string target = dir / "marker";
  for (int i = 0; i < 200; ++i) {
    ASSERT_FALSE(atomicBytes(target, fmt::format("{}\n", i)));
  }
  EXPECT_EQ(testing::readFile(target), "199\n");
  EXPECT_TRUE(temporaryNames(dir.path()).empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace ostrune
