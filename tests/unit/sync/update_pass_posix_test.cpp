// Links planted in the game's folders: Wine cannot make them, so these run where links are made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/config.h"
#include "fixtures/pack_fixture.h"
#include "sync/update_pass.h"

namespace ostrune::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class PlantedLinks : public packFixture {};

TEST_F(PlantedLinks, ALinkedModsFolderEndsThePass) {
  fs::create_directories(tmp / "real-mods");
  fs::create_directory_symlink(tmp / "real-mods", paths.modsDir);

  const error e = pass();
  EXPECT_EQ(e.message(), "invalid updater directory");
  EXPECT_EQ(stateLine(verified()),
            "ERROR: Ошибка защищённого обновления: invalid updater directory");
  EXPECT_EQ(server.requestCount(config::kManifestPath), 0u);

  fs::remove(paths.modsDir);
  fs::remove_all(paths.dataDir);
  EXPECT_EQ(pass().message(), "invalid updater directory");
  EXPECT_TRUE(fs::is_directory(paths.modsDir));
  EXPECT_THAT(logText(), HasSubstr("[ERROR] write verified status: "));
}

TEST_F(PlantedLinks, StaleTemporaryNamesGoAsLinksAndTheirTargetsStay) {
  const packFile a = modFile("alpha", "alpha.jar");
  publish(1100, {a});
  writeFile(tmp / "elsewhere", "the target of a planted link");
  fs::create_directories(paths.modsDir);
  const std::vector<std::string> links = {paths.modsDir + "/.ostrune-v2-0.part",
                                          paths.dataDir + "/.verified-9.tmp"};
  for (const std::string& link : links) fs::create_symlink(tmp / "elsewhere", link);

  ASSERT_FALSE(pass());
  for (const std::string& link : links) {
    EXPECT_EQ(fs::symlink_status(link).type(), fs::file_type::not_found) << link;
  }
  EXPECT_EQ(readFile(tmp / "elsewhere"), "the target of a planted link");
  EXPECT_TRUE(installed(a));
}

TEST_F(PlantedLinks, AStoredManifestThatLinksToAGoodEnvelopeIsNotReady) {
  const packFile a = modFile("alpha", "alpha.jar");
  install(a);
  writeFile(tmp / "elsewhere.json", envelopeOf(1100, {a}));
  fs::create_symlink(tmp / "elsewhere.json", paths.dataDir + "/verified-manifest-v2.json");
  EXPECT_FALSE(cachedReady(*up));
}

}  // namespace
}  // namespace ostrune::testing
