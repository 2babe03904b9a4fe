#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fixtures/test_jars.h"
#include "fixtures/test_keys.h"
#include "pack/manifest_builder.h"
#include "pack_workspace.h"

namespace ostrune::pack {
namespace {

TEST(BuildManifest, ListsEveryJarAsTheUpdaterDemandsAndIgnoresOtherFiles) {
  tempDir mods;
  const std::string alpha = writeModJar(mods.path(), "Alpha-Mod_1.2.JAR", "alpha");
  const std::string beta = writeModJar(mods.path(), "beta.jar", "beta");
  ostrune::testing::writeFile(mods / "notes.txt", "not a jar");
  std::filesystem::create_directory(mods / "folder.jar");
  ostrune::testing::writeCompanionJar(mods.path());

  result<builtManifest> built = buildManifest({mods.path(), 1064, "2025.01.31"});
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_EQ(built->version, "2025.01.31-r1064");

  const auto key = ostrune::testing::signingKey::generate();
  result<manifest> m = verifyEnvelope(key.envelope(built->json), key.publicDER());
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Version, "2025.01.31-r1064");
  EXPECT_EQ(m->Revision, 1064);
  ASSERT_EQ(m->Mods.size(), 3u);
  const std::string alphaDigest = ostrune::testing::fileSHA256(alpha);
  EXPECT_EQ(m->Mods[0].ID, "alpha-mod_1-2");
  EXPECT_EQ(m->Mods[0].File, "Alpha-Mod_1.2.JAR");
  EXPECT_EQ(m->Mods[0].URL, "/client-pack/mods-v2/" + alphaDigest + "/Alpha-Mod_1.2.JAR");
  EXPECT_EQ(m->Mods[0].SHA256, alphaDigest);
  EXPECT_EQ(m->Mods[0].Size, static_cast<int64_t>(std::filesystem::file_size(alpha)));
  EXPECT_EQ(m->Mods[0].Version, 1);
  EXPECT_EQ(m->Mods[1].ID, "beta");
  EXPECT_EQ(m->Mods[1].SHA256, ostrune::testing::fileSHA256(beta));
  EXPECT_EQ(m->Mods[2].File, "ostrune_background_updater.jar");
}

TEST(BuildManifest, RefusesWhatTheUpdaterWouldRefuseNamingTheFile) {
  // Two mod jars whose names the updater would take for one file.
  const auto twoJars = [](std::string first, std::string second) {
    return [=](const std::string& d) {
      writeModJar(d, first, "one");
      writeModJar(d, second, "two");
    };
  };
  struct refusal {
    const char* what;
    std::function<void(const std::string& dir)> setUp;
    std::vector<std::string> mentioned;  // in the message; "/name" is a path in the folder
    bool besideAGoodJar = true;
  };
  const std::vector<refusal> cases = {
      {"Windows device name", [](auto& d) { writeModJar(d, "con.jar", "x"); }, {"/con.jar"}},
      {"two dots", [](auto& d) { writeModJar(d, "a..b.jar", "x"); }, {"/a..b.jar"}},
      {"leading underscore", [](auto& d) { writeModJar(d, "_x.jar", "x"); }, {"/_x.jar"}},
      {"too small",
       [](auto& d) { ostrune::testing::writeFile(d + "/tiny.jar", std::string(127, 'z')); },
       {"/tiny.jar", "\"size\" 127 is outside 128..4294967296"}},
      {"not a zip",
       [](auto& d) { ostrune::testing::writeFile(d + "/text.jar", std::string(300, 'z')); },
       {"/text.jar", "not a zip archive"}},
      {"no mods.toml",
       [](auto& d) {
         ostrune::testing::writeJar(d + "/plain.jar",
                                    {{"META-INF/MODS.TOML", std::string(300, 'm')}});
       },
       {"/plain.jar", "META-INF/mods.toml"}},
      {"names differing in case", twoJars("Mod.jar", "mod.JAR"), {"/mod.JAR", "/Mod.jar"}},
      // One file on NTFS, whose upper-case table makes U+017F an S.
      {"names one under upper-casing",
       twoJars("S.jar", "\u017f.JAR"),
       {"/\u017f.JAR: same name as ", "/S.jar"}},
      {"Kelvin sign beside k",
       twoJars("k.jar", "\u212a.jar"),
       {"/\u212a.jar: same name as ", "/k.jar"}},
      {"every refused jar at once",
       [](auto& d) {
         writeModJar(d, "con.jar", "x");
         writeModJar(d, "a..b.jar", "y");
         ostrune::testing::writeFile(d + "/tiny.jar", std::string(127, 'z'));
       },
       {"/con.jar: \"file\"", "/a..b.jar: \"file\"", "/tiny.jar: \"size\" 127"}},
      {"empty folder", [](auto&) {}, {"no *.jar files"}, false},
  };
  for (const refusal& c : cases) {
    tempDir mods;
    if (c.besideAGoodJar) writeModJar(mods.path(), "good.jar", "good");
    c.setUp(mods.path());
    result<builtManifest> built = buildManifest({mods.path(), 1064, "2025.01.31"});
    ASSERT_FALSE(built) << c.what;
    const std::string& message = built.error().message();
    for (const std::string& m : c.mentioned) {
      const std::string want = m.starts_with("/") ? mods.path() + m : m;
      EXPECT_THAT(message, HasSubstr(want)) << c.what << ": " << message;
    }
    EXPECT_THAT(message, Not(HasSubstr("good.jar"))) << c.what << ": " << message;
  }
}

TEST(BuildManifest, TakesRevisionsFrom1064To2Pow53Minus1AndADateOfTheVersionForm) {
  tempDir mods;
  ostrune::testing::writeCompanionJar(mods.path());
  EXPECT_TRUE(buildManifest({mods.path(), 1064, "2025.01.31"}));
  EXPECT_TRUE(buildManifest({mods.path(), 9007199254740991, "2025.01.31"}));
  for (int64_t refused : {int64_t{1063}, int64_t{9007199254740992}, int64_t{-1}}) {
    result<builtManifest> built = buildManifest({mods.path(), refused, "2025.01.31"});
    ASSERT_FALSE(built) << refused;
    EXPECT_THAT(built.error().message(), HasSubstr(fmt::format("revision {}", refused)));
  }
  // The form of the version, and a day of the calendar.
  for (const char* date : {"2025-01-31", "2025.1.31", "25.01.31x", "2025.13.45", "2025.00.10",
                           "2025.02.29", "2100.02.29", "2025.04.31", "2025.01.00"}) {
    result<builtManifest> built = buildManifest({mods.path(), 1064, date});
    ASSERT_FALSE(built) << date;
    EXPECT_THAT(built.error().message(), HasSubstr(fmt::format("--date \"{}\"", date)));
  }
  for (const char* date : {"2024.02.29", "2000.02.29", "2025.12.31"}) {
    EXPECT_TRUE(buildManifest({mods.path(), 1064, date})) << date;
  }
}

TEST(BuildManifest, RefusesAPackWithoutTheCompanionJarUnlessAskedTo) {
  struct folderCase {
    const char* what;
    std::function<void(const std::string& dir)> setUp;
    bool refused;
  };
  // A mod jar that also holds `entry`.
  auto modJarWith = [](std::string entry) {
    return [entry](const std::string& d) {
      std::vector<ostrune::testing::jarEntry> entries = ostrune::testing::modJarEntries("c");
      entries.push_back({entry, "x"});
      ostrune::testing::writeJar(d + "/other.jar", entries);
    };
  };
  const std::vector<folderCase> cases = {
      {"mod jars only", [](auto&) {}, true},
      {"main class in another folder",
       modJarWith("lib/com/ostrune/backgroundupdater/BackgroundUpdaterMain.class"), true},
      {"main class under another case",
       modJarWith("com/ostrune/backgroundupdater/backgroundupdatermain.class"), true},
      {"the companion under any name",
       [](auto& d) {
         ostrune::testing::writeCompanionJar(d);
         std::filesystem::rename(d + "/ostrune_background_updater.jar", d + "/starter.jar");
       },
       false},
  };
  for (const folderCase& c : cases) {
    SCOPED_TRACE(c.what);
    tempDir mods;
    writeModJar(mods.path(), "alpha.jar", "alpha");
    c.setUp(mods.path());
    result<builtManifest> built = buildManifest({mods.path(), 1064, "2025.01.31"});
    EXPECT_EQ(!built, c.refused);
    if (!built) {
      EXPECT_NE(built.error().message().find(mods.path() + ": no companion jar"), std::string::npos)
          << built.error().message();
      EXPECT_NE(built.error().message().find("--no-companion"), std::string::npos);
    }
    EXPECT_TRUE(buildManifest({mods.path(), 1064, "2025.01.31", true}));
  }
}

TEST(EntryID, LowerCasesMapsOtherCharactersCutsAt80AndStaysUnique) {
  const std::string longName(90, 'a');
  const struct {
    std::string file;
    std::set<std::string> taken;
    std::string want;
  } cases[] = {
      {"Mod-1.2_3.JAR", {}, "mod-1-2_3"},
      {"a.jar", {"a"}, "a-2"},
      {"a.jar", {"a", "a-2"}, "a-3"},
      {longName + ".jar", {}, std::string(80, 'a')},
      {longName + ".jar", {std::string(80, 'a')}, std::string(78, 'a') + "-2"},
  };
  for (const auto& c : cases) EXPECT_EQ(entryID(c.file, c.taken), c.want) << c.file;
}

}  // namespace
}  // namespace ostrune::pack
