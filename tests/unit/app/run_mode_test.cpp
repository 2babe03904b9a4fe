#include <gtest/gtest.h>

#include "app/run_mode.h"

namespace ostrune {
namespace {

TEST(RunMode, ChosenFromTheFlags) {
  struct row {
    std::vector<std::string> args;
    runMode mode;
  };
  const row rows[] = {
      {{}, runMode::manual},
      {{"-once"}, runMode::manual},
      {{"-once", "-daemon"}, runMode::daemon},
      {{"-daemon", "-after-exit", "42"}, runMode::afterExit},
      {{"-after-exit=1"}, runMode::afterExit},
      {{"-after-exit", "0"}, runMode::manual},
      {{"-after-exit", "-5"}, runMode::manual},
      {{"-daemon", "-after-exit", "0"}, runMode::daemon},
      {{"-daemon", "-after-exit=-5"}, runMode::daemon},
      {{"-daemon=false", "-once"}, runMode::manual},
  };
  for (const row& r : rows) {
    const parsedCommandLine parsed = parseCommandLine(r.args);
    ASSERT_EQ(parsed.outcome, parseOutcome::ok);
    EXPECT_EQ(chooseMode(parsed.values), r.mode) << ::testing::PrintToString(r.args);
  }
}

}  // namespace
}  // namespace ostrune
