// The commands an operator reaches for around publish: a dry run, the next revision, checking and
// pruning a pack directory, and the command line's own help, version and hints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/config.h"
#include "fixtures/test_jars.h"
#include "fixtures/test_keys.h"
#include "pack_workspace.h"

namespace ostrune::pack {
namespace {

namespace fs = std::filesystem;

class OperatorCommands : public ostrune::testing::packWorkspace {
 protected:
  binaryOutcome publish(const std::string& revision, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"publish",    "--mods", dir / "mods", "--revision",
                                     revision,     "--date", "2025.01.31", "--key",
                                     privateKey(), "--dir",  dir / "pack"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runPackInProcess(args);
  }
  std::string pack() const { return dir / "pack"; }
  std::string envelopePath() const { return dir / "pack/manifest-v2.json"; }
  // Every file under the pack directory, for "nothing was written".
  std::vector<std::string> packFiles() const {
    std::vector<std::string> out;
    if (!fs::exists(pack())) return out;
    for (const auto& e : fs::recursive_directory_iterator(pack())) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string servedPath(const std::string& jar) const {
    return pack() + "/mods-v2/" + ostrune::testing::fileSHA256(jar) + "/" +
           fs::path(jar).filename().string();
  }
};

TEST_F(OperatorCommands, DryRunTellsWhatWouldChangeAndNextCountsFromTheFolder) {
  const binaryOutcome first = publish("next");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("published revision 1064,")) << first.out;

  const std::string envelope = readFile(envelopePath());
  const std::vector<std::string> files = packFiles();
  writeModJar(dir / "mods", "alpha.jar", "alpha changed");
  fs::remove(beta);
  writeModJar(dir / "mods", "gamma.jar", "gamma");
  const std::string gammaDigest = ostrune::testing::fileSHA256(dir / "mods/gamma.jar");
  const binaryOutcome dry = publish("next", {"--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_THAT(dry.out,
              AllOf(HasSubstr(envelopePath() + ": dry run, nothing written"),
                    HasSubstr("revision 1064 (2025.01.31-r1064) -> 1065 (2025.01.31-r1065)"),
                    HasSubstr("added    gamma.jar (" +
                              std::to_string(fs::file_size(dir / "mods/gamma.jar")) +
                              " bytes, sha256 " + gammaDigest.substr(0, 12) + ")"),
                    HasSubstr("replaced alpha.jar"), HasSubstr("removed  beta.jar"),
                    HasSubstr("3 jars changed, 3 listed in all")))
      << dry.out;
  EXPECT_EQ(readFile(envelopePath()), envelope);
  EXPECT_EQ(packFiles(), files);

  // A dry run of a refused publish is refused too.
  const binaryOutcome dryRollback = publish("1064", {"--dry-run"});
  EXPECT_EQ(dryRollback.exitCode, 1);
  EXPECT_THAT(dryRollback.err, HasSubstr("already holds revision 1064")) << dryRollback.err;

  const binaryOutcome second = publish("next");
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_THAT(second.out, HasSubstr("published revision 1065,")) << second.out;

  // build has no folder to count from.
  const binaryOutcome build = runPackInProcess(
      {"build", "--mods", dir / "mods", "--revision", "next", "--out", dir / "m.json"});
  EXPECT_EQ(build.exitCode, 2);
  EXPECT_THAT(build.err, HasSubstr("--revision next: build has no pack directory")) << build.err;
}

TEST_F(OperatorCommands, CheckNamesEveryMissingOrDamagedJar) {
  const binaryOutcome none = runPackInProcess({"check", "--dir", pack()});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_THAT(none.err, HasSubstr(envelopePath() + ": no envelope")) << none.err;

  ASSERT_EQ(publish("1064").exitCode, 0);
  const binaryOutcome good = runPackInProcess({"check", "--dir", pack()});
  EXPECT_EQ(good.exitCode, 0) << good.err;
  EXPECT_THAT(good.out, HasSubstr("all 3 listed jars present with their size and SHA-256"))
      << good.out;

  const std::string alphaServed = servedPath(alpha), betaServed = servedPath(beta);
  const std::string betaDigest = ostrune::testing::fileSHA256(beta);
  fs::remove(alphaServed);
  std::string damaged = readFile(betaServed);
  damaged[damaged.size() / 2] ^= 1;  // same size, other bytes
  writeFile(betaServed, damaged);
  writeFile(servedPath(companion), "short");
  const binaryOutcome bad = runPackInProcess({"check", "--dir", pack()});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_THAT(
      bad.out,
      AllOf(HasSubstr(alphaServed + ": missing, listed by \"mods\" entry 1 (id \"alpha\")"),
            HasSubstr(betaServed + ": SHA-256 " + ostrune::testing::sha256Hex(damaged) +
                      ", but \"mods\" entry 2 (id \"beta\") lists \"sha256\" " + betaDigest),
            HasSubstr(servedPath(companion) + ": size 5 bytes, but \"mods\" entry 3")))
      << bad.out;
  EXPECT_THAT(bad.err, HasSubstr("3 of 3 listed jars missing or damaged")) << bad.err;
}

TEST_F(OperatorCommands, PruneRemovesOnlyUnlistedJarsOlderThanTheMinimumAge) {
  const binaryOutcome none = runPackInProcess({"prune", "--dir", pack()});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_THAT(none.err, HasSubstr("removes nothing")) << none.err;

  ASSERT_EQ(publish("1064").exitCode, 0);
  const std::string oldAlpha = servedPath(alpha);
  writeModJar(dir / "mods", "alpha.jar", "alpha changed");
  ASSERT_EQ(publish("1065").exitCode, 0);
  ASSERT_TRUE(fs::exists(oldAlpha));

  // Fresh: a player who took revision 1064 a moment ago may still be downloading it.
  const binaryOutcome fresh = runPackInProcess({"prune", "--dir", pack()});
  EXPECT_EQ(fresh.exitCode, 0) << fresh.err;
  EXPECT_THAT(fresh.out, HasSubstr("0 unlisted jars removed, 0 bytes; 1 kept")) << fresh.out;
  EXPECT_TRUE(fs::exists(oldAlpha));

  // An old jar file is not enough: the envelope that dropped it was replaced a moment ago.
  const auto size = fs::file_size(oldAlpha);
  const auto dayAgo = fs::file_time_type::clock::now() - std::chrono::hours(25);
  fs::last_write_time(oldAlpha, dayAgo);
  const binaryOutcome copiedOld = runPackInProcess({"prune", "--dir", pack()});
  EXPECT_THAT(copiedOld.out, HasSubstr("0 unlisted jars removed, 0 bytes; 1 kept"))
      << copiedOld.out;
  EXPECT_TRUE(fs::exists(oldAlpha));

  fs::last_write_time(fs::path(pack()) / "manifest-v2.json", dayAgo);
  const binaryOutcome pruned = runPackInProcess({"prune", "--dir", pack()});
  EXPECT_EQ(pruned.exitCode, 0) << pruned.err;
  EXPECT_THAT(pruned.out, HasSubstr("removed " + oldAlpha + " (" + std::to_string(size) +
                                    " bytes)\n1 unlisted jar removed"))
      << pruned.out;
  EXPECT_FALSE(fs::exists(fs::path(oldAlpha).parent_path()));
  EXPECT_EQ(runPackInProcess({"check", "--dir", pack()}).exitCode, 0);

  writeModJar(dir / "mods", "alpha.jar", "alpha once more");
  ASSERT_EQ(publish("1066").exitCode, 0);
  const std::string second = servedPath(dir / "mods/alpha.jar");
  const binaryOutcome now = runPackInProcess({"prune", "--dir", pack(), "--min-age", "0"});
  EXPECT_EQ(now.exitCode, 0) << now.err;
  EXPECT_THAT(now.out, HasSubstr("1 unlisted jar removed")) << now.out;
  EXPECT_TRUE(fs::exists(second));

  const binaryOutcome badAge = runPackInProcess({"prune", "--dir", pack(), "--min-age", "1 week"});
  EXPECT_EQ(badAge.exitCode, 2);
  EXPECT_THAT(badAge.err, HasSubstr("--min-age \"1 week\": not a whole number")) << badAge.err;
}

TEST(PackCommandLine, HelpVersionHintsAndExitCodes) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string said;  // on standard output for 0, on standard error otherwise
  } cases[] = {
      {{"--version"}, 0, fmt::format("ostrune-pack {}\n", config::kVersion)},
      {{"help"}, 0, "3  publish --notify: published, but the notification failed"},
      {{"help", "prune"}, 0, "Usage: ostrune-pack prune --dir PACKDIR [--min-age AGE]"},
      {{"help", "pubish"}, 2, "unknown command \"pubish\"; did you mean \"publish\"?"},
      {{"bulid"}, 2, "unknown command \"bulid\"; did you mean \"build\"?"},
      {{"-version"}, 2, "unknown option \"-version\"; did you mean --version?"},
      {{"build", "-mods", "mods/"}, 2, "unknown option -mods; did you mean --mods?"},
      {{"publish", "--revison", "1065"}, 2, "unknown option --revison; did you mean --revision?"},
      {{"prune", "--dir", "p", "--min-ag", "1d"}, 2, "did you mean --min-age?"},
      {{"check", "--frobnicate"}, 2, "unknown option --frobnicate\n"},
      {{"check", "--url", "http://127.0.0.1:1"}, 2, "--public-key is required with --url"},
      {{"check", "--url", "https://pack.example.org/pack", "--public-key", "k"},
       2,
       "--url \"https://pack.example.org/pack\": not an origin"},
      {{"prune", "--dir", "p", "--wait", "soon"}, 2, "--wait \"soon\": not a whole number"},
      {{"build", "--mods", "m", "--revision", "x1", "--out", "o"},
       2,
       "--revision \"x1\": not a whole number"},
      {{"build", "--mods", "m", "--revision", "1064", "--date", "2025.13.45", "--out", "o"},
       2,
       "--date \"2025.13.45\": not a calendar date"},
  };
  for (const auto& c : cases) {
    const binaryOutcome run = runPackBinary(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0] << " " << run.err;
    EXPECT_THAT(c.exitCode == 0 ? run.out : run.err, HasSubstr(c.said))
        << c.args[0] << ": " << run.out << run.err;
  }
  EXPECT_EQ(runPackBinary({"help", "build"}).out, runPackBinary({"build", "--help"}).out);
}

TEST_F(OperatorCommands, BuildAndPublishShowProgressOnlyOnATerminal) {
  for (int i = 0; i < 60; ++i) writeModJar(dir / "mods", fmt::format("extra{:02}.jar", i), "x");
  const std::vector<std::string> build = {"build", "--mods", dir / "mods",         "--revision",
                                          "1064",  "--out",  dir / "manifest.json"};
  const binaryOutcome onTerminal = runPackOnTerminal(build);
  EXPECT_EQ(onTerminal.exitCode, 0) << onTerminal.out;
  EXPECT_THAT(onTerminal.out, HasSubstr("hashed 63/63 jars")) << onTerminal.out;
  const binaryOutcome piped = runPackBinary(build);
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_THAT(piped.out + piped.err, Not(HasSubstr("jars\r"))) << piped.err;
  EXPECT_THAT(piped.out + piped.err, Not(HasSubstr("hashed"))) << piped.err;

  const binaryOutcome published =
      runPackOnTerminal({"publish", "--mods", dir / "mods", "--revision", "1064", "--key",
                         privateKey(), "--dir", pack()});
  EXPECT_EQ(published.exitCode, 0) << published.out;
  EXPECT_THAT(published.out, AllOf(HasSubstr("hashed 63/63 jars"), HasSubstr("copied 63/63 jars"),
                                   HasSubstr("published revision 1064")))
      << published.out;
}

}  // namespace
}  // namespace ostrune::pack
