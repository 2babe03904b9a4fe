#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace ostrune {
namespace {

TEST(Compact, FoldsWhiteSpaceRunsAndCutsAtByteCount) {
  struct testCase {
    std::string text;
    size_t n;
    std::string want;
  };
  const testCase cases[] = {
      {"  a \t\n b\xc2\xa0\xe3\x80\x80 c  ", 200, "a b c"},
      {"", 200, ""},
      {" \r\n ", 200, ""},
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcdef..."},
      {"a  b  c", 5, "a b c"},
      {"a  b  c", 3, "a b..."},
      {"a  b  cd", 4, "a b ..."},
      // The cut counts bytes and may split a character.
      {"\xd0\xb6\xd0\xb6", 3, "\xd0\xb6\xd0..."},
  };
  for (const testCase& c : cases) EXPECT_EQ(compact(c.text, c.n), c.want) << c.text;
}

TEST(Compact, ThreeHundredBytesOfDataBecomeTwoHundredAndDots) {
  const std::string data(300, 'x');
  EXPECT_EQ(compact(data, 200), std::string(200, 'x') + "...");
}

}  // namespace
}  // namespace ostrune
