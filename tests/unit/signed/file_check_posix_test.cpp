#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixtures/test_keys.h"
#include "signed/file_check.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

// A named pipe where the jar should be is not a regular file, and reading it would block.
TEST(MatchesSigned, NamedPipeDoesNotMatch) {
  testing::tempDir dir;
  const std::string path = dir / "mod.jar";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(matchesSigned(path, testing::signedEntry("mod", "mod.jar", "")));
}

}  // namespace
}  // namespace ostrune
