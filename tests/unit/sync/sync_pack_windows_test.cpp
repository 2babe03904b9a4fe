// What NTFS holds and UTF-8 cannot: jar names with an unpaired surrogate in the mods folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fileio.h"
#include "base/win32_text_windows.h"
#include "fixtures/pack_fixture.h"

namespace ostrune::testing {
namespace {

class SyncPackWindows : public packFixture {};

// Each is an unlisted jar, whatever listed name it comes close to, and is deleted by its own name.
TEST_F(SyncPackWindows, JarNamesWithUnpairedSurrogatesAreUnlistedAndDeleted) {
  const packFile a = modFile("alpha", "alpha.jar");
  publish(1100, {a});
  install(a);
  const std::wstring mods = *toWidePath(paths.modsDir);
  const std::wstring names[] = {
      L"old\xD800.jar",     // a high surrogate alone
      L"alpha\xDC00.jar",   // a low one, in a listed name
      L"alpha.jar\xDBFF",   // not a jar by its name: left alone
      L"\xDFFF\xD800.JAR",  // low before high: no pair
  };
  for (const std::wstring& name : names) {
    HANDLE h = CreateFileW((mods + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no such name here: " << GetLastError();
    CloseHandle(h);
  }

  const error e = pass();
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(stateLine(verified()), "CURRENT: Актуальная версия");
  // The library's own listing would turn these names into the code page's.
  const result<std::vector<dirEntry>> listing = listDir(paths.modsDir);
  ASSERT_TRUE(listing);
  std::vector<std::string> left;
  for (const dirEntry& entry : *listing) left.push_back(entry.name);
  EXPECT_EQ(left, (std::vector<std::string>{"alpha.jar", "alpha.jar\xED\xAF\xBF"}));
  EXPECT_TRUE(installed(a));
  for (const std::wstring& name : {names[0], names[1], names[3]}) {
    EXPECT_EQ(GetFileAttributesW((mods + L"\\" + name).c_str()), INVALID_FILE_ATTRIBUTES)
        << fromWideName(name);
  }
}

}  // namespace
}  // namespace ostrune::testing
