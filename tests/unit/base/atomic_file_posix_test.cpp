#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

TEST(AtomicBytes, ResultHasOwnerOnlyPermission) {
  testing::tempDir dir;
  const std::string target = dir / "daemon-running.pid";
  ASSERT_FALSE(atomicBytes(target, "1\n"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace ostrune
