#include <gtest/gtest.h>

#include "base/path.h"

namespace ostrune {
namespace {

TEST(CleanPath, Posix) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"abc", "abc"},
      {"abc/def", "abc/def"},
      {"a/b/c", "a/b/c"},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"/abc", "/abc"},
      {"/", "/"},
      {"abc/", "abc"},
      {"/abc/def/", "/abc/def"},
      {"abc//def", "abc/def"},
      {"//abc", "/abc"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/./../def", "def"},
      {"abc//./../def", "def"},
      {"../abc/def/../ghi", "../abc/ghi"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in, pathStyle::posix), want) << in;
}

TEST(CleanPath, Windows) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Games\\Pack", "C:\\Games\\Pack"},
      {"C:/Games//Pack/", "C:\\Games\\Pack"},
      {"C:\\Games\\..\\Pack\\.", "C:\\Pack"},
      {"c:", "c:."},
      {"C:\\..", "C:\\"},
      {"\\\\host\\share\\a\\..\\b", "\\\\host\\share\\b"},
      {"a\\b\\..\\c", "a\\c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in, pathStyle::windows), want) << in;
}

TEST(JoinAndSplit, Posix) {
  EXPECT_EQ(joinPath({"/g", "mods", "a.jar"}, pathStyle::posix), "/g/mods/a.jar");
  EXPECT_EQ(joinPath({"/g/", "", "../x"}, pathStyle::posix), "/x");
  EXPECT_EQ(dirPath("/a/b/c", pathStyle::posix), "/a/b");
  EXPECT_EQ(dirPath("/a", pathStyle::posix), "/");
  EXPECT_EQ(dirPath("a", pathStyle::posix), ".");
  EXPECT_EQ(basePath("/a/b.jar/", pathStyle::posix), "b.jar");
  EXPECT_EQ(dirPath("C:\\a\\b", pathStyle::windows), "C:\\a");
}

}  // namespace
}  // namespace ostrune
