#include "signed/companion_jar.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/test_jars.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

namespace fs = std::filesystem;
using testing::tempDir;
using testing::writeFile;
using testing::writeJar;

const std::vector<testing::jarEntry> kCompanion = {
    {"META-INF/mods.toml", "modId=\"ostrune_background_updater\"\n"},
    {"com/ostrune/backgroundupdater/BackgroundUpdaterMain.class", "\xCA\xFE\xBA\xBE"},
};

TEST(ValidSelfJar, NeedsBothMarkerEntriesExactly) {
  tempDir dir;
  struct row {
    std::string name;
    std::vector<testing::jarEntry> entries;
    bool valid;
  };
  const row rows[] = {
      {"both.jar", kCompanion, true},
      {"toml-only.jar", {kCompanion[0]}, false},
      {"class-only.jar", {kCompanion[1]}, false},
      {"other-case.jar",
       {{"meta-inf/mods.toml", "x"},
        {"com/ostrune/backgroundupdater/BackgroundUpdaterMain.class", "x"}},
       false},
      {"plain-mod.jar", testing::modJarEntries(), false},
  };
  for (const row& r : rows) {
    writeJar(dir / r.name, r.entries);
    EXPECT_EQ(validSelfJar(dir / r.name), r.valid) << r.name;
  }
  writeFile(dir / "text.jar", "not a zip archive");
  EXPECT_FALSE(validSelfJar(dir / "text.jar"));
  EXPECT_FALSE(validSelfJar(dir / "missing.jar"));
  EXPECT_FALSE(validSelfJar(dir.path()));
}

TEST(FindSelfJar, DefaultNameFirstThenByteWiseOrder) {
  tempDir dir;
  // Distinct names on a file system that ignores case too; byte order puts upper case first.
  writeJar(dir / "b.jar", kCompanion);
  writeJar(dir / "C.jar", kCompanion);
  EXPECT_EQ(findSelfJar(dir.path()), dir / "C.jar");
  // A jar of the usual name that is no companion leaves the search to the others.
  writeJar(dir / "ostrune_background_updater.jar", testing::modJarEntries());
  EXPECT_EQ(findSelfJar(dir.path()), dir / "C.jar");
  writeJar(dir / "ostrune_background_updater.jar", kCompanion);
  EXPECT_EQ(findSelfJar(dir.path()), dir / "ostrune_background_updater.jar");
}

TEST(FindSelfJar, SkipsDirectoriesAndOtherNamesAndKeepsTheListedCase) {
  tempDir dir;
  fs::create_directories(dir / "A.jar");
  writeJar(dir / "B.zip", kCompanion);
  writeJar(dir / "C.jar", testing::modJarEntries());
  writeJar(dir / "D.JAR", kCompanion);
  EXPECT_EQ(findSelfJar(dir.path()), dir / "D.JAR");
  EXPECT_EQ(findSelfJar(dir / "missing"), "");
  fs::remove(dir / "D.JAR");
  EXPECT_EQ(findSelfJar(dir.path()), "");
}

}  // namespace
}  // namespace ostrune
