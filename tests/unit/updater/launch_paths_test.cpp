#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/test_jars.h"
#include "support/test_support.h"
#include "updater/app_paths.h"
#include "updater/launch_config.h"
#include "updater/launch_paths.h"

namespace ostrune {
namespace {

namespace fs = std::filesystem;
using testing::caseBytes;
using testing::conformance;
using testing::tempDir;
using testing::writeFile;
using testing::writeJar;

// `path` as this platform's own form names it: absolute, with its separators.
std::string native(const std::string& path) { return fs::absolute(path).make_preferred().string(); }

const std::vector<testing::jarEntry> kCompanion = {
    {"META-INF/mods.toml", "modId=\"ostrune_background_updater\"\n"},
    {"com/ostrune/backgroundupdater/BackgroundUpdaterMain.class", "\xCA\xFE\xBA\xBE"},
};

TEST(BuildPaths, FillsAllTwelveFields) {
  const appPaths p = buildPaths("/games/pack/./x/../", "/games/pack/mods//own.jar", "rt/../r.jar");
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(p.gameDir, native("/games/pack"));
  EXPECT_EQ(p.modsDir, native("/games/pack/mods"));
  EXPECT_EQ(p.dataDir, native("/games/pack/ostrune-background-updater"));
  EXPECT_EQ(p.logFile, native("/games/pack/ostrune-background-updater/background-updater.log"));
  EXPECT_EQ(p.settingsFile,
            native("/games/pack/ostrune-background-updater/background-updater.properties"));
  EXPECT_EQ(p.statusFile,
            native("/games/pack/ostrune-background-updater/background-status.properties"));
  EXPECT_EQ(p.markerFile, native("/games/pack/ostrune-background-updater/daemon-running.pid"));
  EXPECT_EQ(p.gameMarker, native("/games/pack/ostrune-background-updater/game-running.pid"));
  EXPECT_EQ(p.managedFile, native("/games/pack/ostrune-background-updater/managed-mods.txt"));
  EXPECT_EQ(p.pendingFile, native("/games/pack/ostrune-background-updater/pending-delete.txt"));
  EXPECT_EQ(p.runtimeJar, native(cwd + "/r.jar"));
  EXPECT_EQ(p.ownJar, native("/games/pack/mods/own.jar"));
}

TEST(BuildPaths, EmptyJarsAndRelativeGameDir) {
  const appPaths p = buildPaths("pack", "", "");
  const std::string game = fs::current_path().string() + "/pack";
  EXPECT_EQ(p.gameDir, native(game));
  EXPECT_EQ(
      p.runtimeJar,
      native(game + "/ostrune-background-updater/runtime/ostrune_background_updater_runtime.jar"));
  EXPECT_EQ(p.ownJar, "");
}

class ResolveLaunchPaths : public ::testing::Test {
 protected:
  tempDir dir;
  std::string game = dir / "game";
  std::string mods = game + "/mods";
  void SetUp() override { fs::create_directories(mods); }
};

TEST_F(ResolveLaunchPaths, DefaultsUnderTheGameDir) {
  const result<launchPaths> r = resolveLaunchPaths(game + "/./", "", "");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const std::string realGame = fs::canonical(game).string();
  EXPECT_EQ(r->gameDir, realGame);
  EXPECT_EQ(r->ownJar, native(realGame + "/mods/ostrune_background_updater.jar"));
  EXPECT_EQ(r->runtimeJar, native(realGame + "/ostrune-background-updater/runtime/"
                                             "ostrune_background_updater_runtime.jar"));
}

TEST_F(ResolveLaunchPaths, MissingGameDirKeepsTheCleanedPath) {
  const result<launchPaths> r = resolveLaunchPaths(dir / "absent/sub/../x", "", "");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->gameDir, dir / "absent/x");
}

TEST_F(ResolveLaunchPaths, JarFlagsAreUsedAsGiven) {
  writeJar(mods + "/ostrune_background_updater.jar", kCompanion);
  writeJar(dir / "own.jar", kCompanion);
  const result<launchPaths> r = resolveLaunchPaths(game, dir / "own.jar", " rt//x.jar ");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->ownJar, dir / "own.jar");
  EXPECT_EQ(r->runtimeJar, " rt//x.jar ");
}

TEST_F(ResolveLaunchPaths, RejectedCompanionJarIsReplacedByOneFromTheMods) {
  writeFile(dir / "given.jar", "not a jar");
  EXPECT_EQ(resolveLaunchPaths(game, dir / "given.jar", "")->ownJar, dir / "given.jar");
  writeJar(mods + "/Z.jar", kCompanion);
  const std::string found = native(fs::canonical(mods).string() + "/Z.jar");
  EXPECT_EQ(resolveLaunchPaths(game, dir / "given.jar", "")->ownJar, found);
  EXPECT_EQ(resolveLaunchPaths(game, " \t", "")->ownJar, found);
}

TEST(LaunchConfig, DecodesLikeTheReferenceVectors) {
  const nlohmann::json vectors = conformance("json_decode.json");
  for (const auto& c : vectors["cases"]) {
    if (c["record"] != "launch" || c.contains("note")) continue;
    const std::string text = caseBytes(c, "text");
    launchConfig got;
    const error e = decodeLaunchConfig(text, got);
    EXPECT_EQ(static_cast<bool>(e), c["outcome"] != "ok") << text;
    const auto& v = c["values"];
    EXPECT_EQ(got.Version, v["version"].get<int64_t>()) << text;
    EXPECT_EQ(got.GameDir, v["gameDir"].get<std::string>()) << text;
    EXPECT_EQ(got.OwnJar, v["ownJar"].get<std::string>()) << text;
    EXPECT_EQ(got.RuntimeJar, v["runtimeJar"].get<std::string>()) << text;
  }
}

}  // namespace
}  // namespace ostrune
