// What an operator does over several releases: publishes that overlap, a release that lists an old
// jar again while prune runs, publishing under a strict umask, and publishing what is there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>

#include "fixtures/test_jars.h"
#include "pack/pack_folder.h"
#include "pack/pack_lock.h"
#include "pack/publish.h"
#include "pack_workspace.h"

namespace ostrune::pack {
namespace {

namespace fs = std::filesystem;
using ostrune::testing::binaryRun;

class ReleaseSequences : public ostrune::testing::packWorkspace {
 protected:
  std::vector<std::string> publishArgs(const std::string& mods, const std::string& revision) const {
    return {OSTRUNE_PACK_BINARY, "publish", "--mods",     mods,    "--revision", revision, "--date",
            "2025.01.31",        "--key",   privateKey(), "--dir", pack()};
  }
  result<publishResult> publishHere(int64_t revision, progressFn progress = {}) {
    publishRequest request{{dir / "mods", revision, "2025.01.31"}, privateKey(), pack()};
    request.progress = std::move(progress);
    return publishPack(request);
  }
  std::string pack() const { return dir / "pack"; }
  std::string envelopePath() const { return dir / "pack/manifest-v2.json"; }
  std::string servedPath(const std::string& jar) const {
    return pack() + "/mods-v2/" + ostrune::testing::fileSHA256(jar) + "/" +
           fs::path(jar).filename().string();
  }
  static void age(const std::string& path, std::chrono::hours by) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - by);
  }
  static unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

// The revision a publish's report names.
int64_t publishedRevision(const std::string& out) {
  std::smatch m;
  static const std::regex published("published revision (\\d+),");
  return std::regex_search(out, m, published) ? std::stoll(m[1]) : 0;
}

TEST_F(ReleaseSequences, TwoPublishesAtOnceGiveTwoRevisionsEveryRound) {
  const std::string second = dir / "mods2";
  fs::create_directory(second);
  fs::copy_file(companion, second + "/ostrune_background_updater.jar");
  std::set<int64_t> revisions;
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    writeModJar(dir / "mods", "alpha.jar", fmt::format("alpha {}", round));
    writeModJar(second, "gamma.jar", fmt::format("gamma {}", round));
    binaryRun one(publishArgs(dir / "mods", "next"));
    binaryRun two(publishArgs(second, "next"));
    for (binaryRun* run : {&one, &two}) {
      const binaryOutcome done = run->finish();
      ASSERT_EQ(done.exitCode, 0) << "round " << round << ": " << done.err;
      revisions.insert(publishedRevision(done.out));
    }
    // What players fetch now lists only jars that are there.
    result<packCheck> checked = checkPack(pack());
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_TRUE(checked->faults.empty()) << "round " << round << ": " << checked->faults.front();
    EXPECT_EQ(checked->envelope.contents.Revision, 1064 + 2 * round + 1);
  }
  EXPECT_EQ(revisions.size(), 2u * kRounds);
  EXPECT_EQ(*revisions.begin(), 1064);
  EXPECT_EQ(*revisions.rbegin(), 1064 + 2 * kRounds - 1);
}

TEST_F(ReleaseSequences, ARevertKeepsItsOldJarThroughAPruneThatRunsMeanwhile) {
  ASSERT_TRUE(publishHere(1064));
  const std::string oldAlpha = servedPath(alpha);
  const std::string firstAlpha = readFile(alpha);
  writeModJar(dir / "mods", "alpha.jar", "alpha 2");
  ASSERT_TRUE(publishHere(1065));
  // Two days on: every file, the envelope of 1065 included, is past prune's minimum age.
  for (const auto& e : fs::recursive_directory_iterator(pack()))
    age(e.path(), std::chrono::hours(48));

  // The revert lists the first alpha again; a scheduled prune starts once its jars are in place.
  writeFile(alpha, firstAlpha);
  const auto before = fs::file_time_type::clock::now() - std::chrono::seconds(5);
  binaryOutcome pruneMeanwhile;
  result<publishResult> reverted =
      publishHere(1066, [&](std::string_view stage, size_t done, size_t total) {
        if (stage != "copied" || done != total) return;
        binaryRun prune({OSTRUNE_PACK_BINARY, "prune", "--dir", pack(), "--wait", "0"});
        pruneMeanwhile = prune.finish();
      });
  ASSERT_TRUE(reverted) << reverted.error().message();
  EXPECT_EQ(pruneMeanwhile.exitCode, 1) << pruneMeanwhile.out;
  EXPECT_THAT(pruneMeanwhile.err, HasSubstr("another publish or prune (pid "))
      << pruneMeanwhile.err;
  EXPECT_GE(fs::last_write_time(oldAlpha), before);  // listed again: prune's clock starts afresh

  // A day on, the jar of 1065 goes; nothing the envelope lists does.
  age(envelopePath(), std::chrono::hours(25));
  const binaryOutcome pruned = runPackInProcess({"prune", "--dir", pack()});
  EXPECT_EQ(pruned.exitCode, 0) << pruned.err;
  EXPECT_THAT(pruned.out, HasSubstr("1 unlisted jar removed")) << pruned.out;
  const binaryOutcome checked = runPackInProcess({"check", "--dir", pack()});
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
}

TEST_F(ReleaseSequences, AStrictUmaskStillGivesFilesAnyoneCanServeAndCheckNamesTheOthers) {
  const mode_t umaskBefore = ::umask(077);
  const result<publishResult> published = publishHere(1064);
  ::umask(umaskBefore);
  ASSERT_TRUE(published) << published.error().message();
  const std::string jar = servedPath(beta);
  EXPECT_EQ(modeOf(envelopePath()), 0644u);
  EXPECT_EQ(modeOf(jar), 0644u);
  for (const std::string& folder :
       {pack(), pack() + "/mods-v2", fs::path(jar).parent_path().string()}) {
    EXPECT_EQ(modeOf(folder), 0755u) << folder;
  }
  ASSERT_EQ(runPackInProcess({"check", "--dir", pack()}).exitCode, 0);

  // Copied to the served folder by hand, without the modes.
  fs::permissions(envelopePath(), fs::perms(0600));
  fs::permissions(jar, fs::perms(0640));
  const binaryOutcome check = runPackInProcess({"check", "--dir", pack()});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_THAT(check.out,
              AllOf(HasSubstr(envelopePath() + ": others cannot read it (mode 0600)"),
                    HasSubstr(jar + ": others cannot read it (mode 0640), so the web server cannot "
                                    "serve it (listed by \"mods\" entry 2 (id \"beta\"))")))
      << check.out;
  EXPECT_THAT(check.err, HasSubstr("1 of 3 listed jars missing or damaged, and the envelope"))
      << check.err;

  // Publishing again gives them back to the web server.
  ASSERT_TRUE(publishHere(1064));
  EXPECT_EQ(runPackInProcess({"check", "--dir", pack()}).exitCode, 0);
}

TEST_F(ReleaseSequences, PublishingWhatIsThereChangesNothing) {
  const std::vector<std::string> next = {"publish",    "--mods", dir / "mods", "--revision",
                                         "next",       "--date", "2025.01.31", "--key",
                                         privateKey(), "--dir",  pack()};
  ASSERT_EQ(runPackInProcess(next).exitCode, 0);
  const std::string envelope = readFile(envelopePath());
  age(envelopePath(), std::chrono::hours(48));
  const auto aged = fs::last_write_time(envelopePath());

  // The same revision and contents: the envelope, and prune's clock, as they were.
  ASSERT_TRUE(publishHere(1064));
  EXPECT_EQ(readFile(envelopePath()), envelope);
  EXPECT_EQ(fs::last_write_time(envelopePath()), aged);

  // next with nothing changed publishes nothing and says so, unless forced.
  const binaryOutcome same = runPackInProcess(next);
  EXPECT_EQ(same.exitCode, 0) << same.err;
  EXPECT_THAT(same.out, HasSubstr("nothing changed since revision 1064 (2025.01.31-r1064)"))
      << same.out;
  EXPECT_EQ(readFile(envelopePath()), envelope);
  EXPECT_EQ(fs::last_write_time(envelopePath()), aged);

  std::vector<std::string> forced = next;
  forced.push_back("--force");
  const binaryOutcome again = runPackInProcess(forced);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("published revision 1065,")) << again.out;
}

TEST_F(ReleaseSequences, ASecondPublishWaitsAndThenRefusesNamingTheHolder) {
  ASSERT_TRUE(publishHere(1064));
  result<packLock> held = packLock::acquire(pack(), std::chrono::seconds(0));
  ASSERT_TRUE(held) << held.error().message();
  std::vector<std::string> args = publishArgs(dir / "mods", "1065");
  args.insert(args.end(), {"--wait", "1s"});
  binaryRun waiting(args);
  const binaryOutcome refused = waiting.finish();
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, AllOf(HasSubstr(fmt::format("(pid {})", ::getpid())),
                                 HasSubstr("waited 1s for it (--wait)")))
      << refused.err;
}

}  // namespace
}  // namespace ostrune::pack
