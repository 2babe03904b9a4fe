#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file_type_windows.h"
#include "base/fileio.h"
#include "base/system_error.h"
#include "base/win32_text_windows.h"
#include "support/child_process_windows.h"
#include "support/test_support.h"
#include "support/under_wine.h"

namespace ostrune {
namespace {

using testing::tempDir;
using testing::windowsChild;

// Holds `path` open without sharing for `ms` milliseconds from the moment it answers "held".
std::unique_ptr<windowsChild> holdFor(int ms, const std::string& path) {
  auto child = std::make_unique<windowsChild>(L"hold-file-for " + std::to_wstring(ms) + L" " +
                                              testing::quotedArg(path));
  EXPECT_EQ(child->readLine(), "held") << path;
  return child;
}

TEST(FileIOWindows, LongCyrillicPathsWorkThroughEveryCall) {
  tempDir tmp;
  std::string dir = tmp / "Игрок с пробелами";
  while (toWide(dir)->size() < 300) dir += "\\длинная папка";
  ASSERT_FALSE(createDirectories(dir + "\\mods"));
  const std::string file = dir + "\\mods\\мод.jar";
  ASSERT_GT(toWide(file)->size(), size_t{MAX_PATH});
  ASSERT_FALSE(writeFileInPlace(file, "jar"));
  ASSERT_FALSE(appendFile(file, "!"));
  EXPECT_EQ(*readFile(file), "jar!");
  auto temp = exclusiveFile::create(dir + "\\mods", ".", ".part");
  ASSERT_TRUE(temp) << temp.error().message();
  ASSERT_FALSE(temp->write("replaced"));
  ASSERT_FALSE(temp->close());
  ASSERT_FALSE(renameReplace(temp->path(), file));
  EXPECT_EQ(lstatPath(file)->size, 8);
  const auto entries = listDir(dir + "\\mods");
  ASSERT_TRUE(entries) << entries.error().message();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "мод.jar");
  EXPECT_FALSE(touchFile(file));
  EXPECT_FALSE(removeFile(file));
}

TEST(FileIOWindows, TextThatIsNotUTF8IsAnErrorNotAnotherName) {
  tempDir tmp;
  const std::string bad = tmp / "bad\xff\xfe.jar";
  EXPECT_TRUE(writeFileInPlace(bad, "x"));
  EXPECT_TRUE(createDirectories(bad));
  EXPECT_FALSE(readFile(bad));
  EXPECT_EQ(listDir(tmp.path())->size(), 0u) << "nothing was created under a changed name";
}

TEST(FileIOWindows, AHolderThatStaysIsTheErrorAfterTheRetries) {
  tempDir tmp;
  const std::string target = tmp / "target.jar";
  testing::writeFile(target, "old");
  testing::writeFile(tmp / "source", "new");
  windowsChild holder(L"hold-file " + testing::quotedArg(target));
  ASSERT_EQ(holder.readLine(), "held");
  const auto start = std::chrono::steady_clock::now();
  const error replace = renameReplace(tmp / "source", target);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(replace);
  EXPECT_EQ(replace.systemCode(), ERROR_ACCESS_DENIED) << replace.message();
  EXPECT_GE(waited, std::chrono::milliseconds(1500));
  const error remove = removeFile(target);
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove.systemCode(), ERROR_SHARING_VIOLATION) << remove.message();
  EXPECT_EQ(*readFile(tmp / "source"), "new");
}

// A report (the log) is appended in one try: a reader that holds it without write sharing
// (an editor, a log viewer, a scan) costs the line, never a wait for the holder to let go.
TEST(FileIOWindows, AnAppendToAHeldFileFailsAtOnce) {
  tempDir tmp;
  const std::string log = tmp / "background-updater.log";
  testing::writeFile(log, "old\n");
  // Let go well within the waits for a brief hold, so that waiting would have succeeded.
  const std::unique_ptr<windowsChild> holder = holdFor(1500, log);
  const error e = appendFile(log, "new\n");
  EXPECT_EQ(e.systemCode(), ERROR_SHARING_VIOLATION) << e.message();
  EXPECT_EQ(holder->readLine(), "released");
  EXPECT_EQ(testing::readFile(log), "old\n");
  EXPECT_FALSE(appendFile(log, "new\n"));
}

bool setReadOnly(const std::string& path) {
  const std::wstring wide = *toWidePath(path);
  return SetFileAttributesW(wide.c_str(),
                            GetFileAttributesW(wide.c_str()) | FILE_ATTRIBUTE_READONLY);
}

// A scanner that holds a fresh file for a moment delays the operation instead of failing it. A
// read-only jar (unzipped from an archive, restored by a sync tool) is deleted and replaced as on
// POSIX; opening it for writing is refused at once, never waited on as if a scanner held it.
TEST(FileIOWindows, AHolderThatLetsGoIsWaitedForAndAReadOnlyFileNever) {
  tempDir tmp;
  const std::string target = tmp / "target.jar";
  const std::string source = tmp / "source.part";
  enum class hold { forAMoment, readOnly };
  struct targetCase {
    const char* name;
    hold how;
    std::function<error()> operation;
    DWORD code;             // 0: succeeds
    const char* afterward;  // the target's content then; empty: gone
  };
  const auto rename = [&] { return renameReplace(source, target); };
  const auto remove = [&] { return removeFile(target); };
  const auto read = [&] { return testing::errorOf(readFile(target)); };
  const targetCase cases[] = {
      {"rename onto a held target", hold::forAMoment, rename, 0, "new"},
      {"delete a held file", hold::forAMoment, remove, 0, ""},
      {"open a held file", hold::forAMoment, read, 0, "old"},
      {"delete a read-only file", hold::readOnly, remove, 0, ""},
      {"rename onto a read-only file", hold::readOnly, rename, 0, "new"},
      {"rename onto a read-only file now", hold::readOnly,
       [&] { return renameReplaceNow(source, target); }, 0, "new"},
      {"read a read-only file", hold::readOnly, read, 0, "old"},
      {"write a read-only file in place", hold::readOnly,
       [&] { return writeFileInPlace(target, "x"); }, ERROR_ACCESS_DENIED, "old"},
      {"append to a read-only file", hold::readOnly, [&] { return appendFile(target, "x"); },
       ERROR_ACCESS_DENIED, "old"},
  };
  for (const targetCase& c : cases) {
    testing::writeFile(source, "new");
    testing::writeFile(target, "old");
    std::unique_ptr<windowsChild> holder;
    if (c.how == hold::forAMoment) {
      holder = holdFor(300, target);
    } else {
      ASSERT_TRUE(setReadOnly(target)) << c.name;
    }
    const auto start = std::chrono::steady_clock::now();
    const error e = c.operation();
    const auto took = std::chrono::steady_clock::now() - start;
    if (holder) {
      EXPECT_EQ(holder->readLine(), "released") << c.name << ": done only after the holder let go";
    } else {
      // The waits for a holder add up to more than two seconds.
      EXPECT_LT(took, std::chrono::milliseconds(1500)) << c.name << ": waited as if held";
    }
    // Wine opens a read-only file for writing when its user is root.
    const bool writtenByRoot = c.code != 0 && !e && testing::underWine();
    if (!writtenByRoot) {
      EXPECT_EQ(e.systemCode(), static_cast<int>(c.code)) << c.name << ": " << e.message();
      if (*c.afterward) {
        EXPECT_EQ(testing::readFile(target), c.afterward) << c.name;
      } else {
        EXPECT_FALSE(lstatPath(target)) << c.name << ": still there";
      }
    }
    holder.reset();
    if (lstatPath(target)) {
      SetFileAttributesW(toWidePath(target)->c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    (void)removeFile(source);
  }
}

// A reparse point is a link unless its tag is one documented to hold the file's own data: a
// cloud file (OneDrive keeps the tag on a file whose data is on the disk), a deduplicated or
// WOF-compressed file is the file it holds; a name surrogate, an unknown tag and the tag 0 that
// Wine gives a Unix symbolic link are links.
TEST(FileIOWindows, AReparsePointIsALinkUnlessItsTagHoldsTheData) {
  constexpr DWORD kFile = FILE_ATTRIBUTE_ARCHIVE;
  constexpr DWORD kDir = FILE_ATTRIBUTE_DIRECTORY;
  constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
  struct tagCase {
    const char* name;
    DWORD attributes;
    DWORD tag;
    fileType type;
  };
  const tagCase cases[] = {
      {"plain file", kFile, 0, fileType::regular},
      {"plain directory", kDir, 0, fileType::directory},
      {"device", FILE_ATTRIBUTE_DEVICE, 0, fileType::other},
      // Links: the name surrogates, and whatever is not known to hold data.
      {"symbolic link to a file", kFile | kReparse, IO_REPARSE_TAG_SYMLINK, fileType::symlink},
      {"symbolic link to a directory", kDir | kReparse, IO_REPARSE_TAG_SYMLINK, fileType::symlink},
      {"junction", kDir | kReparse, IO_REPARSE_TAG_MOUNT_POINT, fileType::symlink},
      {"WSL symbolic link", kFile | kReparse, 0xA000001D, fileType::symlink},
      {"a name surrogate of a cloud number", kDir | kReparse, 0x9000001A | 0x20000000,
       fileType::symlink},
      {"Unix symbolic link to a folder under Wine", kDir | kReparse, 0, fileType::symlink},
      {"Unix symbolic link to a file under Wine", kFile | kReparse, 0, fileType::symlink},
      {"app execution alias", kFile | kReparse, 0x8000001B, fileType::symlink},
      {"WSL socket", kFile | kReparse, 0x80000023, fileType::symlink},
      {"DFS link", kDir | kReparse, 0x8000000A, fileType::symlink},
      {"unknown tag", kFile | kReparse, 0x12345678, fileType::symlink},
      // The tags documented to hold the file's own data.
      {"HSM", kFile | kReparse, 0xC0000004, fileType::regular},
      {"HSM2", kFile | kReparse, 0x80000006, fileType::regular},
      {"single-instance store", kFile | kReparse, 0x80000007, fileType::regular},
      {"WIM", kFile | kReparse, 0x80000008, fileType::regular},
      {"deduplicated file", kFile | kReparse, IO_REPARSE_TAG_DEDUP, fileType::regular},
      {"file placeholder", kFile | kReparse, 0x80000015, fileType::regular},
      {"WOF-compressed file", kFile | kReparse, 0x80000017, fileType::regular},
      {"cloud file", kFile | kReparse | FILE_ATTRIBUTE_OFFLINE, 0x9000001A, fileType::regular},
      {"cloud file, another provider tag", kFile | kReparse, 0x9000301A, fileType::regular},
      {"cloud folder", kDir | kReparse, 0x9000F01A, fileType::directory},
      {"projected file", kFile | kReparse, 0x9000001C, fileType::regular},
      {"Azure File Sync file", kFile | kReparse, 0x8000001E, fileType::regular},
      {"OneDrive file", kFile | kReparse, 0x80000021, fileType::regular},
      // The tag is read only with the attribute: a stale value in a find record means nothing.
      {"link tag without the attribute", kFile, IO_REPARSE_TAG_SYMLINK, fileType::regular},
      {"junction tag without the attribute", kDir, IO_REPARSE_TAG_MOUNT_POINT, fileType::directory},
  };
  for (const tagCase& c : cases) EXPECT_EQ(typeOfEntry(c.attributes, c.tag), c.type) << c.name;
}

// The long form at every length: a trailing dot or space is part of the name, as it is in a
// path too long for the short form, instead of being dropped in short paths only.
TEST(FileIOWindows, TrailingDotsAndSpacesNameTheSameFileAtEveryLength) {
  tempDir tmp;
  std::string longDir = tmp.path();
  while (longDir.size() < 300) longDir += "\\long folder";
  for (const std::string& dir : {tmp.path(), longDir}) {
    const auto missing = [&](const std::string& name) {
      return testing::errorOf(readFile(dir + "\\" + name)).is(errorKind::notExist);
    };
    const auto content = [&](const std::string& name) {
      return readFile(dir + "\\" + name).value_or("(unreadable)");
    };
    ASSERT_FALSE(createDirectories(dir));
    testing::writeFile(dir + "\\a.jar", "a");
    EXPECT_TRUE(missing("a.jar.")) << dir.size();
    EXPECT_TRUE(missing("a.jar ")) << dir.size();
    ASSERT_FALSE(writeFileInPlace(dir + "\\b.jar.", "b")) << dir.size();
    EXPECT_TRUE(missing("b.jar")) << dir.size();
    EXPECT_EQ(content("b.jar."), "b") << dir.size();
    const auto entries = listDir(dir);
    ASSERT_TRUE(entries);
    std::vector<std::string> names;
    for (const dirEntry& e : *entries) names.push_back(e.name);
    EXPECT_THAT(names, ::testing::IsSupersetOf({"a.jar", "b.jar."})) << dir.size();
    EXPECT_FALSE(removeFile(dir + "\\b.jar.")) << dir.size();
    EXPECT_EQ(content("a.jar"), "a") << dir.size();
  }
}

// NTFS takes names with an unpaired surrogate; they round-trip through UTF-8 text with the
// surrogate as its own three-byte sequence, and only such names come back to one.
TEST(FileIOWindows, NamesWithUnpairedSurrogatesRoundTrip) {
  struct nameCase {
    std::wstring wide;
    std::string text;
  };
  const nameCase cases[] = {
      {L"mod.jar", "mod.jar"},
      {L"\u043c\u043e\u0434.jar", "\u043c\u043e\u0434.jar"},
      {L"\xD83D\xDE00.jar", "\xF0\x9F\x98\x80.jar"},  // a pair: the one character
      {L"a\xD800.jar", "a\xED\xA0\x80.jar"},          // a high surrogate alone
      {L"a\xDFFF.jar", "a\xED\xBF\xBF.jar"},          // a low one alone
      {L"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},  // low before high is no pair
      {L"x\xDBFF", "x\xED\xAF\xBF"},                  // high at the end
  };
  for (const nameCase& c : cases) {
    EXPECT_EQ(fromWideName(c.wide), c.text) << c.text;
    const result<std::wstring> back = toWideName(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.wide) << c.text;
  }
  // What no name reads as: a pair written as two surrogates (its four-byte form is the name),
  // other invalid UTF-8, a NUL.
  for (const std::string& bad :
       {std::string("\xED\xA0\xBD\xED\xB8\x80"), std::string("a\xff"), std::string("\xC0\xAF"),
        std::string("\xF4\x90\x80\x80"), std::string("\xE2\x84"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(toWideName(bad)) << bad.size() << " bytes";
  }
}

// Such a name, met in a listing, is removed by the name it has.
TEST(FileIOWindows, AFileWithAnUnpairedSurrogateIsListedAndRemovedByItsName) {
  tempDir tmp;
  const std::wstring wide = *toWidePath(tmp.path()) + L"\\old\xD800.jar";
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no such name here: " << GetLastError();
  CloseHandle(h);
  const auto entries = listDir(tmp.path());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "old\xED\xA0\x80.jar");
  EXPECT_FALSE(removeFile(tmp / (*entries)[0].name));
  EXPECT_EQ(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(FileIOWindows, LinksAreReportedAndNeverFollowed) {
  tempDir tmp;
  ASSERT_FALSE(createDirectories(tmp / "real\\inside"));
  testing::writeFile(tmp / "real\\file.jar", "x");
  const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  const bool made =
      CreateSymbolicLinkW(toWide(tmp / "dirlink")->c_str(), toWide(tmp / "real")->c_str(),
                          flags | SYMBOLIC_LINK_FLAG_DIRECTORY) &&
      CreateSymbolicLinkW(toWide(tmp / "filelink.jar")->c_str(),
                          toWide(tmp / "real\\file.jar")->c_str(), flags);
  // Wine 8 answers success and makes nothing.
  if (!made || GetFileAttributesW(toWide(tmp / "dirlink")->c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "symbolic links cannot be made here";
  }
  EXPECT_EQ(lstatPath(tmp / "dirlink")->type, fileType::symlink);
  EXPECT_EQ(lstatPath(tmp / "filelink.jar")->type, fileType::symlink);
  const auto entries = listDir(tmp.path());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "dirlink");
  EXPECT_FALSE((*entries)[0].isDir) << "a link to a directory is not a directory";
  EXPECT_TRUE((*entries)[2].isDir);
  ASSERT_FALSE(removeFile(tmp / "filelink.jar"));
  EXPECT_EQ(*readFile(tmp / "real\\file.jar"), "x") << "removing the link leaves the target";
}

}  // namespace
}  // namespace ostrune
