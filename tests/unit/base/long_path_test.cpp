#include <string>

#include <gtest/gtest.h>

#include "base/long_path.h"

namespace ostrune {
namespace {

// One form at every length: a short path means what the same name means in a long one.
TEST(LongPathForm, PrefixesEveryAbsolutePathAfterCleaningIt) {
  const std::string longTail(300, 'x');
  struct pathCase {
    std::string path;
    std::string expected;
  };
  const pathCase cases[] = {
      {"C:\\Games\\Pack", "\\\\?\\C:\\Games\\Pack"},
      {"C:\\", "\\\\?\\C:\\"},
      {"d:/games/pack/mods", "\\\\?\\d:\\games\\pack\\mods"},
      {"C:\\Users\\Игрок\\" + longTail, "\\\\?\\C:\\Users\\Игрок\\" + longTail},
      // Trailing dots and spaces are kept: they are part of the name in the long form.
      {"C:\\mods\\a.jar.", "\\\\?\\C:\\mods\\a.jar."},
      {"C:\\mods\\a.jar ", "\\\\?\\C:\\mods\\a.jar "},
      {"C:\\pack. \\mods\\a.jar", "\\\\?\\C:\\pack. \\mods\\a.jar"},
      // "." and ".." elements and doubled separators are cleaned first: the long form would take
      // them literally.
      {"C:\\Games\\.\\Pack\\..\\Other\\\\mods\\", "\\\\?\\C:\\Games\\Other\\mods"},
      {"C:\\..\\..\\a.jar", "\\\\?\\C:\\a.jar"},
      {"\\\\server\\share\\pack\\a.jar", "\\\\?\\UNC\\server\\share\\pack\\a.jar"},
      {"\\\\server\\share\\pack\\..\\.\\b.jar", "\\\\?\\UNC\\server\\share\\b.jar"},
      {"\\\\server\\share\\" + longTail, "\\\\?\\UNC\\server\\share\\" + longTail},
      // Already the verbatim form: the system's own name, left exactly as it is.
      {"\\\\?\\C:\\" + longTail, "\\\\?\\C:\\" + longTail},
      {"\\\\?\\C:\\mods\\a.jar.", "\\\\?\\C:\\mods\\a.jar."},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share\\x"},
  };
  for (const pathCase& c : cases) EXPECT_EQ(longPathForm(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace ostrune
