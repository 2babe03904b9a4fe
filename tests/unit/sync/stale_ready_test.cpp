// Ready files that no listed mod will take: deleted whenever the game is stopped, also by a pass
// that has nothing else to do, and never while it runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/game_process.h"
#include "fixtures/pack_fixture.h"

namespace ostrune::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct staleCase {
  const char* name;
  bool gameRuns;
  bool alphaMissing;  // alpha.jar still to be installed
  const char* state;
};
void PrintTo(const staleCase& c, std::ostream* os) { *os << c.name; }

class StaleReadyFile : public packFixture, public ::testing::WithParamInterface<staleCase> {};

TEST_P(StaleReadyFile, GoesOnlyWhileTheGameIsStopped) {
  const staleCase& c = GetParam();
  const packFile a = modFile("alpha", "alpha.jar");
  publish(1100, {a});
  if (!c.alphaMissing) install(a);
  std::filesystem::create_directories(paths.modsDir);
  // Dropped by this revision, in any letter case; not a jar's; a directory; the listed mod's own.
  writeFile(modPath("dropped.jar.ostrune-v2-ready"), "staged for an earlier revision");
  writeFile(modPath("Other.JAR.ostrune-v2-ready"), "left by a killed pass");
  writeFile(modPath("notes.txt.ostrune-v2-ready"), "not a mod's");
  std::filesystem::create_directories(modPath("dir.jar.ostrune-v2-ready"));
  std::optional<liveProcess> game;
  if (c.gameRuns) {
    game.emplace();
    markGame(markerFor(game->pid()));
  }

  ASSERT_FALSE(pass());
  EXPECT_EQ(verified().state, c.state);
  EXPECT_THAT(logText(), HasSubstr(c.alphaMissing ? "missing=1" : "missing=0"));
  const std::vector<std::string> untouched{"dir.jar.ostrune-v2-ready",
                                           "notes.txt.ostrune-v2-ready"};
  std::vector<std::string> expected = untouched;
  if (c.gameRuns) {
    expected.insert(expected.begin(), "Other.JAR.ostrune-v2-ready");
    expected.push_back(c.alphaMissing ? "alpha.jar.ostrune-v2-ready" : "alpha.jar");
    expected.push_back("dropped.jar.ostrune-v2-ready");
    std::sort(expected.begin(), expected.end());
    EXPECT_THAT(logText(), Not(HasSubstr("stale ready file")));
  } else {
    expected.insert(expected.begin(), "alpha.jar");
    EXPECT_THAT(logText(),
                HasSubstr("[INFO] stale ready file deleted: Other.JAR.ostrune-v2-ready\n"));
    EXPECT_THAT(logText(),
                HasSubstr("[INFO] stale ready file deleted: dropped.jar.ostrune-v2-ready\n"));
  }
  EXPECT_EQ(modsFolder(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StaleReadyFile,
                         ::testing::Values(staleCase{"NothingElseToDo", false, false, "CURRENT"},
                                           staleCase{"AfterTheApply", false, true, "CURRENT"},
                                           staleCase{"NotWhileTheGameRuns", true, false, "CURRENT"},
                                           staleCase{"NotWhileTheGameRunsAndAModWaits", true, true,
                                                     "RESTART_REQUIRED"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrune::testing
