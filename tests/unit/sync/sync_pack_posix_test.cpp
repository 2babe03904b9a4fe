// A mods folder as a case-sensitive file system shows it, with links: a second file under a listed
// name's other case, another name of a listed file, a linked jar. Windows folders have none of
// these (and Wine makes no links).
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/pack_fixture.h"

namespace ostrune::testing {
namespace {

class CaseSensitiveFolder : public packFixture {};

TEST_F(CaseSensitiveFolder, UnlistedJarsGoWhateverTheirLetterCaseAndDirectoriesStay) {
  const packFile mod = modFile("mod", "mod.jar");
  const packFile keep = modFile("keep", "keep.jar");
  publish(1100, {mod, keep});
  install(keep);
  std::filesystem::create_directories(paths.modsDir + "/a.jar");
  writeFile(modPath("Mod.JAR"), "same name as a listed file, other case");
  // The listed file under another name, as a case-insensitive file system shows it: it stays.
  std::filesystem::create_hard_link(modPath("keep.jar"), modPath("KEEP.jar"));
  writeFile(modPath("X.JAR"), "unlisted");
  writeFile(modPath("ostrune_background_updater.jar"), "the companion");
  writeFile(modPath("notes.txt"), "not a jar");
  writeFile(modPath("gone.jar.ostrune-v2-ready"), "a ready file of an earlier pack");
  writeFile(modPath(".ostrune-v2-12345.part"), "a stopped download");
  std::filesystem::create_symlink(modPath("notes.txt"), modPath("link.jar"));

  ASSERT_FALSE(pass());
  EXPECT_EQ(modsFolder(),
            (std::vector<std::string>{"KEEP.jar", "a.jar", "keep.jar", "mod.jar", "notes.txt"}));
  EXPECT_TRUE(installed(mod));
  EXPECT_EQ(stateLine(verified()), "CURRENT: Актуальная версия");
}

}  // namespace
}  // namespace ostrune::testing
