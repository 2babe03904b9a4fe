#include "platform/file_holders.h"

#include <gtest/gtest.h>

namespace ostrune {
namespace {

TEST(FileHolders, TheLineNamesEachHolderOrSaysWhyNoneCouldBe) {
  using holders = result<std::vector<fileHolder>>;
  const struct {
    const char* name;
    holders found;
    const char* line;
  } cases[] = {
      {"one", holders(std::vector<fileHolder>{{"Java(TM) Platform SE binary", 4242}}),
       "C:\\mods\\a.jar is held by Java(TM) Platform SE binary (PID 4242)"},
      {"two, one without a name",
       holders(std::vector<fileHolder>{{"Windows Explorer", 12}, {"", 99}}),
       "C:\\mods\\a.jar is held by Windows Explorer (PID 12), unnamed program (PID 99)"},
      {"none listed", holders(std::vector<fileHolder>{}),
       "C:\\mods\\a.jar is held by another program; none could be named"},
      {"the lookup failed", holders(fail("RmGetList: Access is denied.")),
       "C:\\mods\\a.jar is held by another program; none could be named: RmGetList: Access is "
       "denied."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describeHolders("C:\\mods\\a.jar", c.found), c.line) << c.name;
}

}  // namespace
}  // namespace ostrune
