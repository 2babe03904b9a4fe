// Reconciliation of a real mods folder: unlisted jars, a running game, and the apply phase with
// the game or the files changing under it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

#include "base/config.h"
#include "fixtures/game_process.h"
#include "fixtures/pack_fixture.h"
#include "sync/sync_pack.h"

namespace ostrune::testing {
namespace {

using ::testing::HasSubstr;

class SyncPack : public packFixture {};

// The log as "[LEVEL] message" lines, each checked to begin with its local time stamp; `from`
// skips the lines of earlier passes.
std::vector<std::string> logLines(const std::string& text, size_t from = 0) {
  static const std::regex stamp(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
  std::vector<std::string> out;
  std::istringstream in(text);
  size_t at = 0;
  for (std::string line; std::getline(in, line); ++at) {
    if (at < from) continue;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, stamp)) << line;
    out.push_back(m.suffix());
  }
  return out;
}

// The line a jar moved into place or left waiting leaves: its size and its digest's first digits.
std::string fileLine(const std::string& what, const packFile& f) {
  return "[INFO] " + what + ": " + f.entry.File + " size=" + std::to_string(f.bytes.size()) +
         " sha256=" + f.entry.SHA256.substr(0, 12);
}

// What support reads: which jar went in (new or replacing one, and what that one was), which was
// deleted, which waits for a restart, and how each pass ended. Those lines come beside the summary
// line, unchanged.
TEST_F(SyncPack, TheLogOfAFullUpdate) {
  const packFile a = modFile("alpha", "alpha.jar");
  const packFile b = modFile("beta", "beta.jar");
  const packFile b2 = modFile("beta", "beta.jar", "beta-2");
  const packFile c = modFile("gamma", "gamma.jar");
  publish(1100, {a, b2, c});
  install(a);
  install(b);
  writeFile(modPath("optifine-personal.jar"), "unlisted");

  ASSERT_FALSE(pass());
  EXPECT_EQ(logLines(logText()),
            (std::vector<std::string>{
                "[INFO] signed manifest 2025.01.31-r1100: expected=3 missing=2 reason=manual run",
                fileLine("mod replaced", b2),
                "[INFO] mod replaced, previous: beta.jar size=" + std::to_string(b.bytes.size()) +
                    " sha256=" + b.entry.SHA256.substr(0, 12),
                fileLine("mod added", c),
                "[INFO] unlisted jar deleted: optifine-personal.jar",
                "[INFO] update pass (manual run): applied 2 and removed 1",
            }));
  EXPECT_EQ(modsFolder(), (std::vector<std::string>{"alpha.jar", "beta.jar", "gamma.jar"}));
}

TEST_F(SyncPack, TheLogOfAStagedUpdateAndOfItsApplyAfterTheGame) {
  const packFile a = modFile("alpha", "alpha.jar");
  const packFile c = modFile("gamma", "gamma.jar");
  publish(1100, {a, c});
  std::filesystem::create_directories(paths.modsDir);
  writeFile(modPath("old.jar"), "unlisted");
  liveProcess game;
  markGame(markerFor(game.pid()));

  ASSERT_FALSE(pass("SSE manifest_updated"));
  EXPECT_EQ(
      logLines(logText()),
      (std::vector<std::string>{
          "[INFO] signed manifest 2025.01.31-r1100: expected=2 missing=2 reason=SSE "
          "manifest_updated",
          fileLine("mod waits for a restart", a),
          fileLine("mod waits for a restart", c),
          "[INFO] update pass (SSE manifest_updated): staged 2 for a restart; unlisted jars to "
          "delete after it: 1",
      }));

  game.end();
  ASSERT_FALSE(pass("Minecraft lifecycle changed"));
  EXPECT_EQ(logLines(logText(), 4),
            (std::vector<std::string>{
                "[INFO] signed manifest 2025.01.31-r1100: expected=2 missing=2 reason=Minecraft "
                "lifecycle changed",
                fileLine("mod added", a),
                fileLine("mod added", c),
                "[INFO] unlisted jar deleted: old.jar",
                "[INFO] update pass (Minecraft lifecycle changed): applied 2 and removed 1",
            }));
}

// Every pass ends with one outcome line, also one with nothing to do and one that fails (after the
// pass's own error status; the caller still logs the error in its own words).
TEST_F(SyncPack, EveryPassEndsWithItsOutcome) {
  const packFile a = modFile("alpha", "alpha.jar");
  publish(1100, {a});
  install(a);
  ASSERT_FALSE(pass("fallback timer"));
  server.setFault(config::kManifestPath, serverFault().answer(503));
  ASSERT_TRUE(pass("daemon start"));
  EXPECT_EQ(logLines(logText()),
            (std::vector<std::string>{
                "[INFO] signed manifest 2025.01.31-r1100: expected=1 missing=0 reason=fallback "
                "timer",
                "[INFO] update pass (fallback timer): current",
                "[INFO] update pass (daemon start): failed: manifest HTTP 503",
            }));
}

TEST_F(SyncPack, WhileTheGameRunsFilesWaitThenApplyFromTheStoredManifest) {
  const packFile a = modFile("alpha", "alpha.jar");
  const packFile b = modFile("beta", "beta.jar");
  const packFile c = modFile("gamma", "gamma.jar");
  publish(1100, {a, b, c});
  install(b);
  writeFile(modPath("old.jar"), "unlisted");
  liveProcess game;
  markGame(markerFor(game.pid()));

  ASSERT_FALSE(pass());
  verifiedState v = verified();
  EXPECT_EQ(stateLine(v), "RESTART_REQUIRED: Версия обновлена, перезапустите игру!");
  EXPECT_EQ(v.packVersion, "2025.01.31-r1100");
  EXPECT_EQ(v.details, "+ alpha.jar\\n+ gamma.jar\\n- old.jar");
  EXPECT_EQ(modsFolder(), (std::vector<std::string>{"alpha.jar.ostrune-v2-ready", "beta.jar",
                                                    "gamma.jar.ostrune-v2-ready", "old.jar"}));
  EXPECT_EQ(backgroundStatus(), "");

  game.end();
  ASSERT_FALSE(pass("Minecraft lifecycle changed"));
  EXPECT_EQ(server.requestCount(config::kManifestPath), 1u);
  EXPECT_EQ(server.requestCount(a.entry.URL), 1u);
  EXPECT_EQ(stateLine(verified()), "CURRENT: Актуальная версия");
  EXPECT_EQ(modsFolder(), (std::vector<std::string>{"alpha.jar", "beta.jar", "gamma.jar"}));
  EXPECT_TRUE(installed(a));
  EXPECT_TRUE(installed(c));
  EXPECT_THAT(backgroundStatus(), HasSubstr("state=idle\n"));
  EXPECT_THAT(logText(), HasSubstr("missing=2 reason=Minecraft lifecycle changed"));
}

TEST_F(SyncPack, OnlyUnlistedJarsWhileTheGameRuns) {
  const packFile a = modFile("alpha", "alpha.jar");
  publish(1100, {a});
  install(a);
  writeFile(modPath("old.jar"), "unlisted");
  traceRequests();
  liveProcess game;
  markGame(markerFor(game.pid()));

  ASSERT_FALSE(pass());
  EXPECT_EQ(trace(), std::vector<std::string>{"CHECKING: Проверка подписанного манифеста..."});
  EXPECT_EQ(stateLine(verified()), "RESTART_REQUIRED: Версия обновлена, перезапустите игру!");
  EXPECT_EQ(verified().details, "- old.jar");
  EXPECT_TRUE(std::filesystem::exists(modPath("old.jar")));
}

TEST_F(SyncPack, OnlyUnlistedJarsAreDeletedInNameOrder) {
  const packFile a = modFile("alpha", "alpha.jar");
  publish(1100, {a});
  install(a);
  writeFile(modPath("b.jar"), "unlisted");
  writeFile(modPath("a.jar"), "unlisted");
  if (const auto why = scriptedMarkerUnavailable()) GTEST_SKIP() << *why;
  const pid_t ended = endedProcessId();
  std::vector<std::vector<std::string>> folderAtLooks;
  scriptedMarker marker(
      paths.gameMarker, [&](size_t) { return markerFor(ended); },
      [&] {
        noteStatus();
        folderAtLooks.push_back(modsFolder());
      });

  ASSERT_FALSE(pass());
  ASSERT_EQ(marker.looks(), 3u);  // and what the looks noted is in view from here on
  const std::string applying = "APPLYING: Применение проверенного обновления...";
  EXPECT_EQ(trace(), (std::vector<std::string>{"CHECKING: Проверка подписанного манифеста...",
                                               applying, applying}));
  EXPECT_EQ(folderAtLooks, (std::vector<std::vector<std::string>>{
                               {"a.jar", "alpha.jar", "b.jar"},  // wait or apply?
                               {"a.jar", "alpha.jar", "b.jar"},  // before deleting a.jar
                               {"alpha.jar", "b.jar"},           // before deleting b.jar
                           }));
  EXPECT_EQ(modsFolder(), std::vector<std::string>{"alpha.jar"});
  EXPECT_EQ(stateLine(verified()), "CURRENT: Актуальная версия");
  EXPECT_THAT(backgroundStatus(), HasSubstr("state=idle\n"));
}

// A read-only jar (unzipped from an archive, restored by a sync tool), listed but stale or not
// listed at all, is replaced or deleted as any other, and the pass reaches CURRENT.
TEST_F(SyncPack, ReadOnlyJarsAreReplacedAndDeleted) {
  const packFile a = modFile("alpha", "alpha.jar");
  const packFile b = modFile("beta", "beta.jar");
  publish(1100, {a, b});
  install(a);
  writeFile(modPath("beta.jar"), "an older beta");
  writeFile(modPath("old.jar"), "unlisted");
  const auto writable = std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                        std::filesystem::perms::others_write;
  for (const std::string name : {"alpha.jar", "beta.jar", "old.jar"}) {
    std::filesystem::permissions(nativePath(modPath(name)), writable,
                                 std::filesystem::perm_options::remove);
  }

  const error e = pass();
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(stateLine(verified()), "CURRENT: Актуальная версия");
  EXPECT_EQ(modsFolder(), (std::vector<std::string>{"alpha.jar", "beta.jar"}));
  EXPECT_TRUE(installed(a));
  EXPECT_TRUE(installed(b));
  // The read-only jar left in place would outlast the test's folder.
  std::filesystem::permissions(nativePath(modPath("alpha.jar")), writable,
                               std::filesystem::perm_options::add);
}

TEST_F(SyncPack, AReadyFileThatPassesIsNotDownloadedAgain) {
  const packFile a = modFile("alpha", "alpha.jar");
  const packFile b = modFile("beta", "beta.jar");
  publish(1100, {a, b});
  prepare(a);
  traceRequests();

  ASSERT_FALSE(pass());
  EXPECT_EQ(server.requestCount(a.entry.URL), 0u);
  EXPECT_EQ(server.requestCount(b.entry.URL), 1u);
  EXPECT_EQ(trace().back(), "DOWNLOADING: Загрузка проверенных модов: 2/2");
  EXPECT_TRUE(installed(a));
  EXPECT_TRUE(installed(b));
}

TEST_F(SyncPack, StoredManifestWithAChangedReadyFileStopsBeforeAnyChange) {
  const packFile a = modFile("alpha", "alpha.jar");
  const packFile b = modFile("beta", "beta.jar");
  prepare(a);
  writeFile(readyPath(b), b.bytes.substr(1) + "!");
  writeFile(modPath("old.jar"), "unlisted");
  result<manifest> m = verifyEnvelope(envelopeOf(1100, {a, b}), key.publicDER());
  ASSERT_TRUE(m);

  EXPECT_EQ(syncPack(*up, cancelToken::never(), "after Minecraft exit", false, *m).message(),
            "incomplete cached update");
  EXPECT_EQ(modsFolder(), (std::vector<std::string>{"alpha.jar.ostrune-v2-ready",
                                                    "beta.jar.ostrune-v2-ready", "old.jar"}));
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(verified().state, "");  // no DOWNLOADING without downloads
}

// Two files to apply (alpha.jar, beta.jar) and two unlisted jars (x.jar, y.jar). The game marker
// is looked at before the choice (look 0), before each rename (1, 2) and each deletion (3, 4).
struct applyCase {
  const char* name;
  size_t atLook;    // when the change happens
  bool gameStarts;  // from that look on the game runs
  std::function<void(const std::string& modsDir)> change;
  const char* error;  // empty: the pass succeeds
  std::vector<std::string> folder;
};
void PrintTo(const applyCase& c, std::ostream* os) { *os << c.name; }

class ApplyPhase : public packFixture, public ::testing::WithParamInterface<applyCase> {};

TEST_P(ApplyPhase, NothingIsRolledBack) {
  const applyCase& c = GetParam();
  const packFile a = modFile("alpha", "alpha.jar");
  const packFile b = modFile("beta", "beta.jar");
  publish(1100, {a, b});
  std::filesystem::create_directories(paths.modsDir);
  writeFile(paths.modsDir + "/x.jar", "unlisted");
  writeFile(paths.modsDir + "/y.jar", "unlisted");
  if (const auto why = scriptedMarkerUnavailable()) GTEST_SKIP() << *why;
  liveProcess game;
  const pid_t ended = endedProcessId();
  scriptedMarker marker(
      paths.gameMarker,
      [&](size_t look) {
        if (look == c.atLook && c.change) c.change(paths.modsDir);
        return markerFor(c.gameStarts && look >= c.atLook ? game.pid() : ended);
      },
      [] {});

  const error e = pass();
  EXPECT_EQ(e.message(), c.error);
  EXPECT_EQ(modsFolder(), c.folder);
  EXPECT_EQ(verified().state, *c.error ? "ERROR" : "CURRENT");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyPhase,
    ::testing::Values(
        applyCase{"GameStartsBeforeTheSecondRename",
                  2,
                  true,
                  nullptr,
                  "Minecraft restarted during update",
                  {"alpha.jar", "beta.jar.ostrune-v2-ready", "x.jar", "y.jar"}},
        applyCase{"GameStartsBeforeTheFirstDeletion",
                  3,
                  true,
                  nullptr,
                  "Minecraft restarted during update",
                  {"alpha.jar", "beta.jar", "x.jar", "y.jar"}},
        applyCase{"GameStartsBeforeTheSecondDeletion",
                  4,
                  true,
                  nullptr,
                  "Minecraft restarted during update",
                  {"alpha.jar", "beta.jar", "y.jar"}},
        applyCase{"ReadyFileChangesBeforeItsRename",
                  2,
                  false,
                  [](const std::string& mods) {
                    writeFile(mods + "/beta.jar.ostrune-v2-ready", "changed");
                  },
                  "prepared file changed",
                  {"alpha.jar", "beta.jar.ostrune-v2-ready", "x.jar", "y.jar"}},
        applyCase{"InstalledFileChangesBeforeTheFinalCheck",
                  2,
                  false,
                  [](const std::string& mods) { writeFile(mods + "/alpha.jar", "changed"); },
                  "installed file verification failed: alpha.jar",
                  {"alpha.jar", "beta.jar", "x.jar", "y.jar"}},
        applyCase{"UnlistedJarDisappearsBeforeItsTurn",
                  3,
                  false,
                  [](const std::string& mods) { std::filesystem::remove(mods + "/y.jar"); },
                  "",
                  {"alpha.jar", "beta.jar"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrune::testing
