#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"
#include "updater/app_paths.h"
#include "updater/launch_paths.h"

namespace ostrune {
namespace {

namespace fs = std::filesystem;

TEST(ResolveLaunchPathsThroughALink, GameDirIsTheLinksTarget) {
  testing::tempDir dir;
  const std::string game = dir / "game";
  fs::create_directories(game + "/mods");
  fs::create_directory_symlink(game, dir / "link");
  const result<launchPaths> r = resolveLaunchPaths(dir / "link", "", "");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->gameDir, fs::canonical(game).string());
  EXPECT_EQ(buildPaths(r->gameDir, r->ownJar, r->runtimeJar).dataDir,
            fs::canonical(game).string() + "/ostrune-background-updater");
}

}  // namespace
}  // namespace ostrune
