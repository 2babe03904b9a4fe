// Whole update passes against a loopback pack server: the statuses the player sees, the choice
// between the stored and a fetched manifest, the folder checks and the serialisation of passes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/config.h"
#include "fixtures/game_process.h"
#include "fixtures/pack_fixture.h"
#include "sync/update_pass.h"

namespace ostrune::testing {
namespace {

using ::testing::HasSubstr;

class UpdatePass : public packFixture {};

const std::string kChecking = "CHECKING: Проверка подписанного манифеста...";

TEST_F(UpdatePass, FirstInstallIntoAnEmptyModsFolder) {
  const packFile a = modFile("alpha", "alpha.jar");
  const packFile b = modFile("beta", "beta.jar");
  publish(1100, {a, b});
  traceRequests();
  if (const auto why = scriptedMarkerUnavailable()) GTEST_SKIP() << *why;
  const pid_t ended = endedProcessId();
  scriptedMarker marker(
      paths.gameMarker, [&](size_t) { return markerFor(ended); }, [this] { noteStatus(); });

  ASSERT_FALSE(pass());
  EXPECT_EQ(trace(), (std::vector<std::string>{
                         kChecking,                                            // manifest request
                         "DOWNLOADING: Загрузка проверенных модов: 1/2",       // alpha.jar request
                         "DOWNLOADING: Загрузка проверенных модов: 2/2",       // beta.jar request
                         "DOWNLOADING: Загрузка проверенных модов: 2/2",       // wait or apply?
                         "APPLYING: Применение проверенного обновления: 1/2",  // before a rename
                         "APPLYING: Применение проверенного обновления: 2/2",
                     }));
  const verifiedState v = verified();
  EXPECT_EQ(stateLine(v), "CURRENT: Актуальная версия");
  EXPECT_EQ(v.packVersion, "2025.01.31-r1100");
  EXPECT_EQ(v.details, "");
  EXPECT_EQ(modsFolder(), (std::vector<std::string>{"alpha.jar", "beta.jar"}));
  EXPECT_TRUE(installed(a));
  EXPECT_TRUE(installed(b));
  EXPECT_EQ(storedManifest(), envelopeOf(1100, {a, b}));
  const std::string status = backgroundStatus();
  EXPECT_THAT(status, HasSubstr("state=idle\n")) << status;
  EXPECT_THAT(status, HasSubstr("detail=signed manifest sync completed\\: 2025.01.31-r1100\n"))
      << status;
  EXPECT_THAT(
      logText(),
      HasSubstr("signed manifest 2025.01.31-r1100: expected=2 missing=2 reason=manual run"));
}

TEST_F(UpdatePass, ANewRevisionReplacesAddsAndPrunes) {
  const packFile a = modFile("alpha", "alpha.jar");
  const packFile b = modFile("beta", "beta.jar");
  publish(1100, {a, b});
  ASSERT_FALSE(pass());

  const packFile b2 = modFile("beta", "beta.jar", "beta-2");
  const packFile c = modFile("gamma", "gamma.jar");
  publish(1101, {b2, c});
  ASSERT_FALSE(pass());
  EXPECT_EQ(modsFolder(), (std::vector<std::string>{"beta.jar", "gamma.jar"}));
  EXPECT_TRUE(installed(b2));
  EXPECT_TRUE(installed(c));
  EXPECT_EQ(verified().packVersion, "2025.01.31-r1101");
  EXPECT_EQ(storedManifest(), envelopeOf(1101, {b2, c}));
  EXPECT_EQ(server.requestCount(b2.entry.URL), 1u);
  EXPECT_EQ(server.requestCount(c.entry.URL), 1u);
  EXPECT_THAT(
      logText(),
      HasSubstr("signed manifest 2025.01.31-r1101: expected=2 missing=2 reason=manual run"));
}

TEST_F(UpdatePass, AlreadyCurrentWritesOnlyCurrent) {
  const packFile a = modFile("alpha", "alpha.jar");
  publish(1100, {a});
  install(a);
  writeFile(paths.statusFile, "earlier background status\n");
  traceRequests();
  if (const auto why = scriptedMarkerUnavailable()) GTEST_SKIP() << *why;
  scriptedMarker marker(
      paths.gameMarker, [](size_t) { return std::string(); }, [this] { noteStatus(); });

  ASSERT_FALSE(pass("fallback timer"));
  EXPECT_EQ(trace(), std::vector<std::string>{kChecking});
  EXPECT_EQ(marker.looks(), 0u);  // nothing to change: the game state does not matter
  EXPECT_EQ(stateLine(verified()), "CURRENT: Актуальная версия");
  EXPECT_EQ(backgroundStatus(), "earlier background status\n");
  const std::string log = logText();
  EXPECT_THAT(
      log,
      HasSubstr("signed manifest 2025.01.31-r1100: expected=1 missing=0 reason=fallback timer"));
  EXPECT_EQ(log.find("signed manifest"), log.rfind("signed manifest"));
}

struct storedCase {
  const char* name;
  bool betaPrepared;  // beta.jar waits as a ready file
  bool betaMissing;   // beta.jar is neither installed nor prepared
  bool fetches;
};
void PrintTo(const storedCase& c, std::ostream* os) { *os << c.name; }

class StoredManifest : public packFixture, public ::testing::WithParamInterface<storedCase> {};

TEST_P(StoredManifest, AfterGameExitOnlyWhenEveryFileIsOnDisk) {
  const storedCase& c = GetParam();
  const packFile a = modFile("alpha", "alpha.jar");
  const packFile b = modFile("beta", "beta.jar");
  publish(1100, {a, b});
  writeFile(paths.dataDir + "/verified-manifest-v2.json", envelopeOf(1100, {a, b}));
  install(a);
  if (c.betaPrepared) prepare(b);
  if (!c.betaPrepared && !c.betaMissing) install(b);
  writeFile(modPath("unlisted.jar"), "x");
  traceRequests();

  ASSERT_FALSE(pass("after Minecraft exit"));
  EXPECT_EQ(server.requestCount(config::kManifestPath), c.fetches ? 1u : 0u);
  EXPECT_EQ(server.requestCount(b.entry.URL), c.betaMissing ? 1u : 0u);
  EXPECT_EQ(trace().empty(), !c.fetches);
  if (c.fetches) {
    EXPECT_EQ(trace().front(), kChecking);
  }
  EXPECT_EQ(stateLine(verified()), "CURRENT: Актуальная версия");
  EXPECT_EQ(modsFolder(), (std::vector<std::string>{"alpha.jar", "beta.jar"}));
  EXPECT_TRUE(installed(b));
}

INSTANTIATE_TEST_SUITE_P(Cases, StoredManifest,
                         ::testing::Values(storedCase{"AllInstalled", false, false, false},
                                           storedCase{"OnePrepared", true, false, false},
                                           storedCase{"OneMissing", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class FetchingReason : public packFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(FetchingReason, FetchesEvenWhenEverythingIsOnDisk) {
  const packFile a = modFile("alpha", "alpha.jar");
  publish(1100, {a});
  writeFile(paths.dataDir + "/verified-manifest-v2.json", envelopeOf(1100, {a}));
  install(a);

  ASSERT_FALSE(pass(GetParam()));
  EXPECT_EQ(server.requestCount(config::kManifestPath), 1u);
}

INSTANTIATE_TEST_SUITE_P(Reasons, FetchingReason,
                         ::testing::Values("manual run", "daemon start", "fallback timer",
                                           "SSE manifest_updated", "SSE message"));

TEST_F(UpdatePass, LifecycleChangeWhileTheGameRunsFetches) {
  const packFile a = modFile("alpha", "alpha.jar");
  publish(1100, {a});
  writeFile(paths.dataDir + "/verified-manifest-v2.json", envelopeOf(1100, {a}));
  install(a);
  liveProcess game;
  markGame(markerFor(game.pid()));

  ASSERT_FALSE(pass("Minecraft lifecycle changed"));
  EXPECT_EQ(server.requestCount(config::kManifestPath), 1u);
}

class CachedReady : public packFixture {
 protected:
  void SetUp() override {
    a = modFile("alpha", "alpha.jar");
    install(a);
  }
  std::string storedPath() const { return paths.dataDir + "/verified-manifest-v2.json"; }
  packFile a;
};

TEST_F(CachedReady, AnEnvelopeOfExactlyTheLimitIsRead) {
  std::string envelope = envelopeOf(1100, {a});
  envelope.append(3145728 - envelope.size(), ' ');
  writeFile(storedPath(), envelope);
  const std::optional<manifest> m = cachedReady(*up);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Revision, 1100);
}

TEST_F(CachedReady, AnswersNoToAnyDoubt) {
  const std::string envelope = envelopeOf(1100, {a});
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"no stored manifest", [] {}},
      {"one byte over the limit",
       [&] { writeFile(storedPath(), envelope + std::string(3145729 - envelope.size(), ' ')); }},
      {"a directory", [&] { std::filesystem::create_directory(storedPath()); }},
      {"not verifiable", [&] { writeFile(storedPath(), "{}"); }},
      {"another key",
       [&] {
         writeFile(storedPath(), signingKey::generate().envelope(manifestJSON(1100, {a.entry})));
       }},
      {"the game runs",
       [&] {
         writeFile(storedPath(), envelope);
         markGame("not-a-pid and more");
       }},
      {"a listed file changed",
       [&] {
         writeFile(storedPath(), envelope);
         writeFile(modPath("alpha.jar"), a.bytes.substr(1) + "!");
       }},
  };
  for (const auto& [name, arrange] : cases) {
    std::filesystem::remove_all(storedPath());
    removeGameMarker();
    install(a);
    arrange();
    EXPECT_FALSE(cachedReady(*up)) << name;
  }
}

TEST_F(UpdatePass, StaleTemporaryFilesOfAStoppedWriterGoFirst) {
  const packFile a = modFile("alpha", "alpha.jar");
  publish(1100, {a});
  namespace fs = std::filesystem;
  struct leftover {
    std::string dir;
    std::string name;
    enum { file, folder } kind;
    bool removed;
  };
  const std::vector<leftover> cases = {
      {paths.modsDir, ".ostrune-v2-2718281828.part", leftover::file, true},
      {paths.modsDir, ".ostrune-v2-5.part", leftover::folder, false},
      {paths.modsDir, ".ostrune-v2-x.part", leftover::file, false},
      {paths.modsDir, ".ostrune-v2-.part", leftover::file, false},
      {paths.modsDir, "a.ostrune-v2-5.part", leftover::file, false},
      {paths.modsDir, ".ostrune-v2-5.part.jar", leftover::file, true},  // an unlisted jar
      {paths.modsDir, ".verified-7.tmp", leftover::file, false},        // not a download's name
      {paths.dataDir, ".verified-123.tmp", leftover::file, true},
      {paths.dataDir, ".verified-8.tmp", leftover::folder, false},
      {paths.dataDir, ".verified-x.tmp", leftover::file, false},
      {paths.dataDir, ".verified-1.tmp.bak", leftover::file, false},
      {paths.dataDir, ".ostrune-v2-3.part", leftover::file, false},  // not a status file's name
  };
  fs::create_directories(paths.modsDir);
  for (const leftover& c : cases) {
    const std::string path = c.dir + "/" + c.name;
    if (c.kind == leftover::file) writeFile(path, "left behind");
    if (c.kind == leftover::folder) fs::create_directory(path);
  }

  ASSERT_FALSE(pass());
  for (const leftover& c : cases) {
    EXPECT_EQ(fs::symlink_status(c.dir + "/" + c.name).type() == fs::file_type::not_found,
              c.removed)
        << c.name;
  }
  EXPECT_TRUE(installed(a));
}

TEST_F(UpdatePass, ModsFolderThatCannotBeMadeFailsWithTheSystemsError) {
  writeFile(paths.modsDir, "a file where the folder belongs");
  const error e = pass();
  ASSERT_TRUE(e);
  EXPECT_NE(e.message(), "invalid updater directory");
  EXPECT_EQ(verified().state, "ERROR");
}

TEST_F(UpdatePass, APassWaitsForTheRunningOne) {
  const packFile a = modFile("alpha", "alpha.jar");
  publish(1100, {a});
  server.setFault(a.entry.URL, serverFault().stalling(100));
  std::atomic<bool> installedAtSecondFetch{false};
  server.onRequest([&](const recordedRequest& r) {
    if (r.path == config::kManifestPath && server.requestCount(config::kManifestPath) == 1) {
      installedAtSecondFetch = installed(a);
    }
  });

  std::thread first([&] { EXPECT_FALSE(pass()); });
  server.waitStalled();
  std::thread second([&] { EXPECT_FALSE(pass("fallback timer")); });
  // Room for the second pass to start; it must still wait for the first one to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server.requestCount(config::kManifestPath), 1u);
  server.release();
  first.join();
  second.join();

  EXPECT_EQ(server.requestCount(config::kManifestPath), 2u);
  EXPECT_TRUE(installedAtSecondFetch);
  EXPECT_EQ(stateLine(verified()), "CURRENT: Актуальная версия");
}

}  // namespace
}  // namespace ostrune::testing
