// Unlisted jars of a folder as a case-sensitive file system shows it, with a link among them: a
// Windows folder shows neither.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"
#include "sync/pack_changes.h"

namespace ostrune {
namespace {

TEST(UnlistedJars, FoldedNamesDecideAndDiskCaseIsKept) {
  testing::tempDir dir;
  const std::string mods = dir.path();
  auto put = [&](const std::string& name) { testing::writeFile(mods + "/" + name, name); };
  put("mod.jar");
  put("other.jar");
  put("X.JAR");
  put("notes.txt");
  put("mod.jar.ostrune-v2-ready");
  put("ünicode.JAR");
  std::filesystem::create_directory(mods + "/a.jar");
  std::filesystem::create_symlink(mods + "/notes.txt", mods + "/link.jar");
  // Another name of the listed file itself, as a case-insensitive file system gives it.
  std::filesystem::create_hard_link(mods + "/other.jar", mods + "/OTHER.jar");
  // A case variant that is a file of its own, as on a case-sensitive file system.
  put("Mod.JAR");
  // NTFS's upper-case table makes U+017F and "s" one letter: another name of the listed file
  // there, and, as a file of its own, unlisted.
  put("\u017F.jar");
  std::filesystem::create_hard_link(mods + "/\u017F.jar", mods + "/s.jar");
  put("sx.jar");

  manifest m;
  for (const char* file : {"mod.jar", "Ünicode.jar", "other.jar", "\u017F.jar", "\u017Fx.jar"}) {
    m.Mods.emplace_back().File = file;
  }
  std::vector<dirEntry> folder = listDir(mods).value();
  EXPECT_EQ(unlistedJars(mods, folder, m),
            (std::vector<std::string>{
                "Mod.JAR",      // a second file under the listed name's other case
                "X.JAR",        // unlisted, capital extension
                "link.jar",     // links count like files
                "sx.jar",       // folds like the listed ſx.jar upper-cased, but is not that file
                "ünicode.JAR",  // Unicode lower-casing; the listed file is not there at all
            }));
}

}  // namespace
}  // namespace ostrune
