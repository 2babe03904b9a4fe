#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/flags.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

using testing::conformance;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string outcomeWord(parseOutcome o) {
  switch (o) {
    case parseOutcome::ok:
      return "ok";
    case parseOutcome::help:
      return "help";
    case parseOutcome::error:
      return "error";
  }
  return "?";
}

TEST(Flags, ParseLikeTheReferenceVectors) {
  const nlohmann::json vectors = conformance("flags.json");
  for (const auto& c : vectors["cases"]) {
    // Integer notations other than plain decimal are refused here by choice.
    if (c.contains("note")) continue;
    const auto args = c["args"].get<std::vector<std::string>>();
    const std::string label = c["args"].dump();
    const parsedCommandLine got = parseCommandLine(args);
    ASSERT_EQ(outcomeWord(got.outcome), c["outcome"].get<std::string>()) << label;
    if (got.outcome == parseOutcome::error) {
      EXPECT_FALSE(got.message.empty()) << label;
    }
    if (got.outcome != parseOutcome::ok) continue;
    const auto& v = c["values"];
    EXPECT_EQ(got.values.gameDir, v["game-dir"].get<std::string>()) << label;
    EXPECT_EQ(got.values.ownJar, v["own-jar"].get<std::string>()) << label;
    EXPECT_EQ(got.values.runtimeJar, v["runtime-jar"].get<std::string>()) << label;
    EXPECT_EQ(got.values.daemon, v["daemon"].get<bool>()) << label;
    EXPECT_EQ(got.values.once, v["once"].get<bool>()) << label;
    EXPECT_EQ(got.values.afterExit, v["after-exit"].get<int64_t>()) << label;
    EXPECT_EQ(got.values.rest, c["rest"].get<std::vector<std::string>>()) << label;
  }
}

TEST(Flags, VersionIsABooleanFlagBesideTheOthers) {
  struct row {
    std::vector<std::string> args;
    bool version;
  };
  const row rows[] = {
      {{"-version"}, true},        {{"--version"}, true},
      {{"-version=false"}, false}, {{"-daemon", "-version", "-once"}, true},
      {{"-", "-version"}, false},  {{"-game-dir", "-version"}, false},
  };
  for (const row& r : rows) {
    const parsedCommandLine got = parseCommandLine(r.args);
    ASSERT_EQ(got.outcome, parseOutcome::ok) << ::testing::PrintToString(r.args);
    EXPECT_EQ(got.values.version, r.version) << ::testing::PrintToString(r.args);
  }
  EXPECT_EQ(parseCommandLine({"-version=2"}).outcome, parseOutcome::error);
}

TEST(Flags, NonDecimalIntegersAreRefused) {
  for (const std::string v : {"0x10", "0X10", "1_000", "0o17", "0b101", "_1000", "0x"}) {
    EXPECT_EQ(parseCommandLine({"-after-exit", v}).outcome, parseOutcome::error) << v;
  }
  // Leading zeros are plain decimal.
  EXPECT_EQ(parseCommandLine({"-after-exit", "077"}).values.afterExit, 77);
  EXPECT_EQ(parseCommandLine({"-after-exit", "08"}).values.afterExit, 8);
}

TEST(Flags, ErrorMessagesNameTheProblem) {
  struct row {
    std::vector<std::string> args;
    std::string message;
  };
  const row rows[] = {
      {{"-unknown"}, "flag provided but not defined: -unknown"},
      {{"-after-exit"}, "flag needs an argument: -after-exit"},
      {{"-after-exit", "abc"}, "invalid value \"abc\" for flag -after-exit: not a decimal integer"},
      {{"-after-exit=9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -after-exit: value out of range"},
      {{"-daemon=yes"}, "invalid boolean value \"yes\" for -daemon"},
      {{"---daemon"}, "bad flag syntax: ---daemon"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const row& r : rows) {
    const parsedCommandLine got = parseCommandLine(r.args);
    EXPECT_EQ(got.outcome, parseOutcome::error) << r.message;
    EXPECT_EQ(got.message, r.message);
  }
}

TEST(Flags, UsageListsEveryFlagWithItsHelpText) {
  const std::string usage = usageText("ostrune-updater");
  for (const char* part :
       {"-game-dir <text>", "Minecraft game directory", "-own-jar <text>", "Forge updater JAR path",
        "-runtime-jar <text>", "Protected runtime JAR path", "-daemon\n", "Run background daemon",
        "-once\n", "Run one manifest check", "-after-exit <integer>",
        "Wait for Minecraft PID and apply pending update"}) {
    EXPECT_THAT(usage, HasSubstr(part)) << part;
  }
  EXPECT_THAT(usage, StartsWith("Usage of ostrune-updater:\n"));
}

// The flag lines stay as the companion and the docs know them; -version comes last, and below
// them one sentence each says what -once, -own-jar and -runtime-jar do.
TEST(Flags, UsageIsTheFlagLinesThenTheNotes) {
  EXPECT_EQ(usageText("ostrune-updater"),
            "Usage of ostrune-updater:\n"
            "  -after-exit <integer>\n"
            "        Wait for Minecraft PID and apply pending update\n"
            "  -daemon\n"
            "        Run background daemon\n"
            "  -game-dir <text>\n"
            "        Minecraft game directory\n"
            "  -once\n"
            "        Run one manifest check\n"
            "  -own-jar <text>\n"
            "        Forge updater JAR path\n"
            "  -runtime-jar <text>\n"
            "        Protected runtime JAR path\n"
            "  -version\n"
            "        Print the version, the pack server and the pinned key id\n"
            "\n"
            "-once changes nothing: one manifest check runs whenever neither -daemon nor a "
            "positive -after-exit is given.\n"
            "-own-jar says where the companion's Forge jar is, ahead of native-launch.json and the "
            "search of the mods folder; the updater never opens, changes or deletes it.\n"
            "-runtime-jar says where the companion's runtime jar is, ahead of native-launch.json "
            "and the default in the data folder's runtime/; the updater never opens, changes or "
            "deletes it.\n");
}

}  // namespace
}  // namespace ostrune
