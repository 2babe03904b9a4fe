#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "base/config.h"
#include "launched_updater.h"
#include "platform/writer_lock.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

namespace fs = std::filesystem;
using testing::binaryOutcome;
using ::testing::HasSubstr;
using testing::launchedUpdater;
using ::testing::StartsWith;
using testing::tempDir;
using testing::writeFile;

constexpr std::string_view kDataDir = config::kDataDirName;

// Every path under `root` with its size, to show that a run wrote nothing.
std::vector<std::string> snapshot(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.push_back(e.path().string() +
                  (e.is_regular_file() ? " " + std::to_string(e.file_size()) : "/"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string textOrEmpty(const std::string& path) {
  return fs::exists(path) ? testing::readFile(path) : "";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t lf = text.find('\n', pos);
    out.push_back(text.substr(pos, lf - pos));
    pos = lf == std::string::npos ? text.size() : lf + 1;
  }
  return out;
}

class LaunchLayout : public ::testing::Test {
 protected:
  tempDir root;
  launchedUpdater updater{root.path()};

  std::string launchFile(std::string_view name) const {
    return updater.launchDir() + "/" + std::string(name);
  }
  std::string startupErrors() const { return textOrEmpty(launchFile("native-startup-error.log")); }
  static std::string logOf(const std::string& gameDir) {
    return textOrEmpty(gameDir + "/" + std::string(kDataDir) + "/background-updater.log");
  }
  void describe(const std::string& json) const {
    writeFile(launchFile("native-launch.json"), json);
  }
  std::string makeGameDir(std::string_view name) const {
    const std::string dir = root / name;
    fs::create_directories(dir);
    return dir;
  }
};

TEST_F(LaunchLayout, HelpPrintsUsageAndWritesNothing) {
  const auto before = snapshot(root.path());
  for (const char* flag : {"-h", "-help", "--help", "--h"}) {
    const binaryOutcome r = updater.run({flag});
    EXPECT_EQ(r.exitCode, 0) << flag;
    EXPECT_THAT(r.err, StartsWith("Usage of ostrune-updater:\n")) << flag;
    EXPECT_THAT(r.err, HasSubstr("Wait for Minecraft PID and apply pending update"));
    EXPECT_THAT(r.err, HasSubstr("\n\n-once changes nothing: "));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(snapshot(root.path()), before);
}

// -version needs no game directory, whatever else the command line holds, and writes no file.
TEST_F(LaunchLayout, VersionPrintsWhatTheBuildTrustsAndWritesNothing) {
  const auto before = snapshot(root.path());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-version"},
        {"--version"},
        {"-version=true", "-daemon"},
        {"-after-exit", "1", "-version", "-game-dir", "/nowhere"}}) {
    const binaryOutcome r = updater.run(args);
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(args);
    // The test build pins neither a pack server nor a key.
    EXPECT_EQ(r.out, "ostrune-updater 2.0.1\npack server=(none), key_id=(none)\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(snapshot(root.path()), before);
  // Set to false it is no request at all.
  EXPECT_EQ(updater.run({"-version=false", "-game-dir", root / "game"}).out, "");
  EXPECT_TRUE(fs::exists(root / "game/" + std::string(kDataDir)));
}

TEST_F(LaunchLayout, BadCommandLineExitsTwoWithMessageAndUsage) {
  const auto before = snapshot(root.path());
  struct row {
    std::vector<std::string> args;
    std::string message;
  };
  const row rows[] = {
      {{"-unknown"}, "flag provided but not defined: -unknown\n"},
      {{"-after-exit", "abc"}, "invalid value \"abc\" for flag -after-exit"},
      {{"-game-dir"}, "flag needs an argument: -game-dir\n"},
      {{"-daemon=yes"}, "invalid boolean value \"yes\" for -daemon\n"},
  };
  for (const row& r : rows) {
    const binaryOutcome out = updater.run(r.args);
    EXPECT_EQ(out.exitCode, 2) << r.message;
    EXPECT_THAT(out.err, StartsWith(r.message));
    EXPECT_THAT(out.err, HasSubstr("\nUsage of ostrune-updater:\n"));
    EXPECT_THAT(out.err, HasSubstr("Minecraft game directory"));
  }
  EXPECT_EQ(snapshot(root.path()), before);
}

TEST_F(LaunchLayout, WithoutFlagsOrDescriptionTheParentOfTheLaunchDirIsTheGame) {
  const binaryOutcome r = updater.run({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(logOf(root.path()), HasSubstr("] [ERROR] manifest check failed: "));
  EXPECT_EQ(startupErrors(), "");
}

// Its first line names the build and what it trusts; the error of its pass follows.
TEST_F(LaunchLayout, TheManualRunStartsWithItsVersionLine) {
  EXPECT_EQ(updater.run({"-once"}).exitCode, 1);
  const std::vector<std::string> got = lines(logOf(root.path()));
  ASSERT_GE(got.size(), 2u);
  EXPECT_THAT(got[0], HasSubstr("] [INFO] manual run started, version=2.0.1, pack server=(none), "
                                "key_id=(none)"));
  EXPECT_THAT(got.back(), HasSubstr("] [ERROR] manifest check failed: "));
}

TEST_F(LaunchLayout, DescribedGameDirIsTrimmedAndABlankFlagDefersToIt) {
  const std::string game = makeGameDir("described");
  describe(R"({"version": 1, "gameDir": "  )" + game + R"(  "})");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-game-dir", "  \t "}, {"-game-dir=\xC2\xA0"}}) {
    fs::remove_all(game + "/" + std::string(kDataDir));
    EXPECT_EQ(updater.run(args).exitCode, 1);
    EXPECT_THAT(logOf(game), HasSubstr("manifest check failed: "));
  }
  EXPECT_FALSE(fs::exists(root / kDataDir));
  EXPECT_EQ(startupErrors(), "");
}

TEST_F(LaunchLayout, FlagIsUsedAsGivenWithItsWhiteSpace) {
  const std::string described = makeGameDir("described");
  describe(R"({"gameDir": ")" + described + R"("})");
  const std::string cwd = makeGameDir("cwd");
  EXPECT_EQ(updater.run({"-game-dir", " g "}, cwd).exitCode, 1);
  EXPECT_THAT(logOf(cwd + "/ g "), HasSubstr("manifest check failed: "));
  EXPECT_FALSE(fs::exists(described + "/" + std::string(kDataDir)));
}

TEST_F(LaunchLayout, UndecodableDescriptionIsReportedAndStartUpContinues) {
  const std::string game = makeGameDir("flagged");
  describe(R"({"gameDir": "/nowhere",})");
  EXPECT_EQ(updater.run({"-game-dir", game}, "", "XYZ-5:30").exitCode, 1);
  EXPECT_EQ(updater.run({"-game-dir", game}, "", "UTC").exitCode, 1);
  const std::vector<std::string> got = lines(startupErrors());
  ASSERT_EQ(got.size(), 2u) << startupErrors();
  const std::string tail = "\\] cannot parse " + launchFile("native-launch.json") + ": .+";
  const std::string stamp = "^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d";
  EXPECT_TRUE(std::regex_match(got[0], std::regex(stamp + "\\+05:30" + tail))) << got[0];
  EXPECT_TRUE(std::regex_match(got[1], std::regex(stamp + "Z" + tail))) << got[1];
  EXPECT_THAT(logOf(game), HasSubstr("manifest check failed: "));
}

TEST_F(LaunchLayout, DescriptionWithAWronglyTypedVersionStillGivesTheGameDir) {
  const std::string game = makeGameDir("typed");
  describe(R"({"version": "1", "gameDir": ")" + game + R"("})");
  EXPECT_EQ(updater.run({}).exitCode, 1);
  EXPECT_EQ(lines(startupErrors()).size(), 1u);
  EXPECT_THAT(startupErrors(), HasSubstr("] cannot parse " + launchFile("native-launch.json")));
  EXPECT_THAT(logOf(game), HasSubstr("manifest check failed: "));
}

TEST_F(LaunchLayout, ExecutableInsideTheDataDirFindsItsGame) {
  // The usual installation: <game>/ostrune-background-updater/bin/ostrune-updater, so the launch
  // directory is the data directory and its startup error file lies there.
  const std::string game = makeGameDir("installed");
  const launchedUpdater installed(game, kDataDir);
  writeFile(installed.launchDir() + "/native-launch.json", "not json");
  EXPECT_EQ(installed.run({}).exitCode, 1);
  EXPECT_THAT(logOf(game), HasSubstr("manifest check failed: "));
  EXPECT_THAT(textOrEmpty(installed.launchDir() + "/native-startup-error.log"),
              HasSubstr("] cannot parse " + installed.launchDir() + "/native-launch.json: "));
}

TEST_F(LaunchLayout, BlockedDataDirExitsTwoAndWritesNothing) {
  writeFile(root / kDataDir, "a plain file");
  const auto before = snapshot(root.path());
  EXPECT_EQ(updater.run({}).exitCode, 2);
  EXPECT_EQ(updater.run({"-daemon"}).exitCode, 2);
  EXPECT_EQ(snapshot(root.path()), before);
}

TEST_F(LaunchLayout, UnreadableSettingsStopTheManualRunBeforeTheLock) {
  const std::string data = root / kDataDir;
  fs::create_directories(data + "/background-updater.properties");
  EXPECT_EQ(updater.run({}).exitCode, 1);
  const std::vector<std::string> got = lines(logOf(root.path()));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_THAT(got[0], HasSubstr("] [ERROR] settings read failed: "));
  EXPECT_FALSE(fs::exists(data + "/native-writer.lock"));
}

// A FIFO where the launch description or the settings belong is a file that cannot be read, never
// one to wait on: the run goes on (the description) or stops with its error (the settings).
TEST_F(LaunchLayout, FifosInPlaceOfTheFilesItReadsAreNotWaitedOn) {
  const std::string data = root / kDataDir;
  fs::create_directories(data);
  ASSERT_EQ(::mkfifo(launchFile("native-launch.json").c_str(), 0600), 0);
  EXPECT_EQ(updater.run({}).exitCode, 1);
  EXPECT_THAT(logOf(root.path()), HasSubstr("] [ERROR] manifest check failed: "));
  EXPECT_EQ(startupErrors(), "");

  ASSERT_EQ(::mkfifo((data + "/background-updater.properties").c_str(), 0600), 0);
  EXPECT_EQ(updater.run({}).exitCode, 1);
  EXPECT_THAT(logOf(root.path()), HasSubstr("] [ERROR] settings read failed: "));
}

// Read whole, an 8 GiB launch description (holes, so it takes no disk) would need more memory
// than the run may have; beyond 1 MiB it counts as unreadable, so start-up goes on in silence.
TEST_F(LaunchLayout, AHugeLaunchDescriptionIsUnreadableAndStartUpGoesOn) {
  if (const char* why = testing::whyNoAddressSpaceLimit()) GTEST_SKIP() << why;
  const std::string game = makeGameDir("described");
  describe(R"({"gameDir": ")" + game + R"("})");
  fs::resize_file(launchFile("native-launch.json"), uint64_t{8} << 30);
  const binaryOutcome out = updater.run({}, "", "UTC", {.addressSpace = uint64_t{2} << 30});
  EXPECT_EQ(out.exitCode, 1) << out.err;
  EXPECT_EQ(startupErrors(), "");
  // Without the description the game directory is the fallback one, the layout's root.
  EXPECT_THAT(logOf(root.path()), HasSubstr("] [ERROR] manifest check failed: "));
  EXPECT_EQ(logOf(game), "");
}

// A fault before the data directory exists, where nothing can be logged: each thread the run
// starts would reserve more stack than it may have, so the HTTP client's first thread cannot
// start. The fault goes to the startup error file.
TEST_F(LaunchLayout, AFaultBeforeTheDataDirectoryExistsGoesToTheStartupErrorFile) {
  if (const char* why = testing::whyNoAddressSpaceLimit()) GTEST_SKIP() << why;
  const binaryOutcome out =
      updater.run({}, "", "UTC", {.addressSpace = uint64_t{2} << 30, .stack = uint64_t{4} << 30});
  EXPECT_EQ(out.exitCode, 1) << out.err;
  const std::vector<std::string> got = lines(startupErrors());
  ASSERT_EQ(got.size(), 1u) << startupErrors();
  EXPECT_THAT(got[0], HasSubstr("] panic: "));
  EXPECT_FALSE(fs::exists(root / kDataDir));
}

// Unreadable settings end every mode at once with an error, which shows the mode that ran.
TEST_F(LaunchLayout, EachModeReportsItsFailureInItsOwnWords) {
  fs::create_directories(root / kDataDir + "/background-updater.properties");
  struct row {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const row rows[] = {
      {{"-once"}, {"] [ERROR] settings read failed: "}},
      {{"-daemon"}, {"] [ERROR] daemon stopped with error: "}},
      {{"-once", "-daemon", "-after-exit", "-5"}, {"] [ERROR] daemon stopped with error: "}},
      // No such process: the mode goes straight on to its pass, after its first line.
      {{"-daemon", "-after-exit", "9223372036854775807"},
       {"] [INFO] after-exit mode started, game PID=9223372036854775807, version=2.0.1, pack "
        "server=(none), key_id=(none)",
        "] [ERROR] after-exit failed: "}},
  };
  for (const row& r : rows) {
    fs::remove(root / kDataDir + "/background-updater.log");
    EXPECT_EQ(updater.run(r.args).exitCode, 1) << r.lines.back();
    const std::vector<std::string> got = lines(logOf(root.path()));
    ASSERT_EQ(got.size(), r.lines.size()) << r.lines.back();
    for (size_t i = 0; i < got.size(); ++i) EXPECT_THAT(got[i], HasSubstr(r.lines[i]));
  }
}

TEST_F(LaunchLayout, BusyWriterLockExitsThreeAndWritesNothing) {
  const std::string data = root / kDataDir;
  fs::create_directories(data);
  singleInstance held = acquireSingleInstance(root.path());
  ASSERT_FALSE(held.err) << held.err.message();
  ASSERT_FALSE(held.busy);
  const auto before = snapshot(root.path());
  EXPECT_EQ(updater.run({}).exitCode, 3);
  EXPECT_EQ(updater.run({"-once"}).exitCode, 3);
  EXPECT_EQ(snapshot(root.path()), before);
  held.release();
}

}  // namespace
}  // namespace ostrune
