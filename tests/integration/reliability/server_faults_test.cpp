// A pack server that misbehaves mid-answer: a manifest that stalls after its headers, bodies cut
// off by a connection reset, a manifest body that never ends. Each fault ends the pass with an
// error and leaves no partial file and no changed stored manifest; the next pass against a sound
// answer goes through.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/config.h"
#include "base/fileio.h"
#include "faulty_http_server.h"
#include "fixtures/pack_fixture.h"
#include "fixtures/test_jars.h"
#include "fixtures/test_keys.h"
#include "support/test_support.h"
#include "sync/update_pass.h"
#include "updater/app_paths.h"
#include "updater/updater.h"

namespace ostrune::testing {
namespace {

using ::testing::StartsWith;

namespace fs = std::filesystem;

class StallingServer : public packFixture {};

TEST_F(StallingServer, ManifestStalledAfterItsHeadersEndsWhenThePassIsCancelled) {
  const packFile a = modFile("alpha", "alpha.jar");
  publish(1100, {a});
  ASSERT_FALSE(pass());
  const std::string stored = storedManifest();

  const packFile b = modFile("beta", "beta.jar");
  publish(1101, {a, b});
  server.setFault(config::kManifestPath, serverFault().stalling(0));
  const error e = passCancelledAtStall();

  EXPECT_TRUE(e.is(errorKind::cancelled)) << e.message();
  EXPECT_EQ(verified().state, "ERROR");
  EXPECT_EQ(storedManifest(), stored);
  EXPECT_EQ(modsFolder(), std::vector<std::string>{"alpha.jar"});

  server.clearFault(config::kManifestPath);
  ASSERT_FALSE(pass());
  EXPECT_EQ(modsFolder(), (std::vector<std::string>{"alpha.jar", "beta.jar"}));
}

// A game directory and an updater that trusts the faulty server and a key made for the test.
class FaultyServer : public ::testing::Test {
 protected:
  FaultyServer() {
    paths = buildPaths(tmp / "game", "", "");
    fs::create_directories(paths.dataDir);
    up = std::make_unique<updater>(paths, httpClient(),
                                   packTrust{server.origin(), key.publicBase64()});
    jar = modJarBytes("alpha");
    entry = signedEntry("alpha", "alpha.jar", jar);
    envelope = key.envelope(manifestJSON(1100, {entry}));
    server.answer(config::kManifestPath, faultyAnswer::whole(envelope));
    server.answer(entry.URL, faultyAnswer::whole(jar));
  }

  error pass() { return updateOnce(*up, cancelToken::never(), "manual run"); }
  std::vector<std::string> modsFolder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(paths.modsDir))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string stored() const {
    const std::string path = paths.dataDir + "/verified-manifest-v2.json";
    return fs::exists(path) ? readFile(path) : std::string();
  }

  tempDir tmp;
  signingKey key = signingKey::generate();
  faultyHttpServer server;
  appPaths paths;
  std::unique_ptr<updater> up;
  std::string jar;
  manifestMod entry;
  std::string envelope;
};

TEST_F(FaultyServer, ManifestCutByAResetLeavesNothingStored) {
  server.answer(config::kManifestPath, faultyAnswer::cutInHalf(envelope));
  const error e = pass();
  ASSERT_TRUE(e);
  EXPECT_EQ(stored(), "");
  EXPECT_TRUE(modsFolder().empty());

  server.answer(config::kManifestPath, faultyAnswer::whole(envelope));
  ASSERT_FALSE(pass()) << pass().message();
  EXPECT_EQ(modsFolder(), std::vector<std::string>{"alpha.jar"});
}

TEST_F(FaultyServer, DownloadCutByAResetKeepsWhatArrivedForTheNextPass) {
  fs::create_directories(paths.modsDir);
  writeFile(paths.modsDir + "/alpha.jar.ostrune-v2-ready", "an older ready file");
  server.answer(entry.URL, faultyAnswer::cutInHalf(jar));
  const error e = pass();
  ASSERT_TRUE(e);
  EXPECT_THAT(e.message(), StartsWith("download alpha.jar: ")) << e.message();
  const std::string partial = ".ostrune-v2-" + std::string(entry.SHA256) + ".part";
  EXPECT_EQ(modsFolder(), (std::vector<std::string>{partial, "alpha.jar.ostrune-v2-ready"}));
  const std::string kept = readFile(paths.modsDir + "/" + partial);
  EXPECT_EQ(kept, jar.substr(0, kept.size()));
  EXPECT_EQ(readFile(paths.modsDir + "/alpha.jar.ostrune-v2-ready"), "an older ready file");

  server.answer(entry.URL, faultyAnswer::whole(jar));
  ASSERT_FALSE(pass());
  EXPECT_EQ(modsFolder(), std::vector<std::string>{"alpha.jar"});
  EXPECT_EQ(readFile(paths.modsDir + "/alpha.jar"), jar);
}

TEST_F(FaultyServer, EndlessManifestIsCutAtTheBoundAndRefusedAsTooLarge) {
  server.answer(config::kManifestPath, faultyAnswer::endless());
  EXPECT_EQ(pass().message(), "manifest too large");
  EXPECT_EQ(stored(), "");
  // The server sees the client gone only once its send fails, after the socket's buffers fill.
  for (int i = 0; i < 6000 && !server.endlessClientLeft(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(server.endlessClientLeft());
  // What the client read, and what was in flight when it left: far below the 1 GiB end.
  EXPECT_LT(server.endlessBytesSent(), 64 << 20);
}

}  // namespace
}  // namespace ostrune::testing
