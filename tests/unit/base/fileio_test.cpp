#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fileio.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

using testing::tempDir;

std::vector<std::string> names(const std::vector<dirEntry>& entries) {
  std::vector<std::string> out;
  for (const dirEntry& e : entries) out.push_back(e.name + (e.isDir ? "/" : ""));
  return out;
}

TEST(FileIO, WritesAppendsReadsAndDescribes) {
  tempDir tmp;
  const std::string path = tmp / "Игрок file.txt";
  ASSERT_FALSE(writeFileInPlace(path, "first line\n")) << path;
  ASSERT_FALSE(appendFile(path, "second\n"));
  EXPECT_EQ(*readFile(path), "first line\nsecond\n");
  ASSERT_FALSE(writeFileInPlace(path, "short"));
  EXPECT_EQ(*readFile(path), "short") << "rewriting in place truncates";

  const auto info = lstatPath(path);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->type, fileType::regular);
  EXPECT_EQ(info->size, 5);
  EXPECT_EQ(lstatPath(tmp.path())->type, fileType::directory);
  EXPECT_FALSE(touchFile(path));
}

TEST(FileIO, MissingFilesAreNotExist) {
  tempDir tmp;
  const std::string missing = tmp / "no-dir/no-file";
  const std::vector<std::pair<const char*, error>> failures = {
      {"readFile", testing::errorOf(readFile(missing))},
      {"lstatPath", testing::errorOf(lstatPath(missing))},
      {"listDir", testing::errorOf(listDir(tmp / "no-dir"))},
      {"readableFile", testing::errorOf(readableFile::open(missing))},
      {"removeFile", removeFile(missing)},
      {"renameReplace", renameReplace(missing, tmp / "target")},
  };
  for (const auto& [what, e] : failures) {
    ASSERT_TRUE(e) << what;
    EXPECT_TRUE(e.is(errorKind::notExist)) << what << ": " << e.message();
    EXPECT_NE(e.message().find("no-"), std::string::npos) << what << ": names the path";
  }
}

TEST(FileIO, ListsByteOrderWithoutDotEntries) {
  tempDir tmp;
  // Byte order of UTF-8: upper case before lower case, Cyrillic after every ASCII name, and Я
  // (D0 AF) before ё (D1 91).
  for (const char* name : {"b.jar", "Z.jar", "a.jar", "Яд.jar", "ё.jar", "_x"}) {
    testing::writeFile(tmp / name, name);
  }
  ASSERT_FALSE(createDirectories(tmp / "mods/deeper/still"));
  ASSERT_FALSE(createDirectories(tmp / "mods")) << "an existing directory is fine";
  const auto entries = listDir(tmp.path());
  ASSERT_TRUE(entries) << entries.error().message();
  EXPECT_EQ(names(*entries), (std::vector<std::string>{"Z.jar", "_x", "a.jar", "b.jar", "mods/",
                                                       "Яд.jar", "ё.jar"}));
  EXPECT_EQ(names(*listDir(tmp / "mods/deeper/still")), std::vector<std::string>{});
}

TEST(FileIO, CreateDirectoriesOverAFileFails) {
  tempDir tmp;
  testing::writeFile(tmp / "file", "x");
  EXPECT_TRUE(createDirectories(tmp / "file"));
  EXPECT_TRUE(createDirectories(tmp / "file/sub"));
}

TEST(FileIO, ExclusiveFilesAreNewAndRenameReplaces) {
  tempDir tmp;
  auto a = exclusiveFile::create(tmp.path(), ".tmp-", ".part");
  auto b = exclusiveFile::create(tmp.path(), ".tmp-", ".part");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path(), b->path());
  EXPECT_TRUE(a->path().starts_with(tmp / ".tmp-")) << a->path();
  EXPECT_TRUE(a->path().ends_with(".part"));
  ASSERT_FALSE(a->write("new contents"));
  ASSERT_FALSE(a->sync());
  ASSERT_FALSE(a->close());
  EXPECT_FALSE(a->close()) << "a second close does nothing";
  ASSERT_FALSE(b->close());

  const std::string target = tmp / "target.jar";
  testing::writeFile(target, "old");
  ASSERT_FALSE(renameReplace(a->path(), target));
  EXPECT_EQ(*readFile(target), "new contents");
  EXPECT_TRUE(testing::errorOf(lstatPath(a->path())).is(errorKind::notExist));
  ASSERT_FALSE(removeFile(b->path()));
  EXPECT_EQ(names(*listDir(tmp.path())), std::vector<std::string>{"target.jar"});
}

TEST(FileIO, ReadsByPositionInAnyOrder) {
  tempDir tmp;
  std::string content(200000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  testing::writeFile(tmp / "big", content);
  auto file = readableFile::open(tmp / "big");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(*file->size(), 200000);

  struct read {
    int64_t offset;
    size_t n;
    size_t expected;
  };
  for (const read r : {read{150000, 70000, 50000}, read{0, 10, 10}, read{199999, 5, 1},
                       read{200000, 5, 0}, read{300000, 5, 0}, read{65530, 131072, 131072}}) {
    std::string buf(r.n, '\0');
    const auto got = file->readAt(r.offset, buf.data(), r.n);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(*got, r.expected) << r.offset;
    if (r.expected > 0) {
      EXPECT_EQ(buf.substr(0, *got), content.substr(static_cast<size_t>(r.offset), r.expected))
          << r.offset;
    }
  }
  EXPECT_EQ(*readFile(tmp / "big"), content);
}

TEST(FileIO, BoundedReadTakesUpToItsLimitAndRefusesMore) {
  tempDir tmp;
  struct boundedCase {
    const char* what;
    size_t size;   // bytes in the file
    size_t limit;  // the bound of the read
    bool reads;
  };
  const boundedCase cases[] = {
      {"empty", 0, 10, true},
      {"below the limit", 9, 10, true},
      {"at the limit", 10, 10, true},
      {"one byte over", 11, 10, false},
      {"several chunks, at the limit", 200000, 200000, true},
      {"several chunks, one byte over", 200001, 200000, false},
  };
  for (const boundedCase& c : cases) {
    std::string content(c.size, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    const std::string path = tmp / "file";
    testing::writeFile(path, content);
    const result<std::string> got = readFileBounded(path, c.limit);
    ASSERT_EQ(static_cast<bool>(got), c.reads) << c.what;
    if (got) {
      EXPECT_EQ(*got, content) << c.what;
    } else {
      EXPECT_FALSE(got.error().is(errorKind::notExist)) << c.what;
      EXPECT_NE(got.error().message().find(path), std::string::npos) << c.what;
      EXPECT_NE(got.error().message().find("larger than"), std::string::npos) << c.what;
    }
  }
  EXPECT_TRUE(testing::errorOf(readFileBounded(tmp / "missing", 10)).is(errorKind::notExist));
}

}  // namespace
}  // namespace ostrune
