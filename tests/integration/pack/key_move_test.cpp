// A pack moved to a new key as an operator moves it: published with the first key, moved with
// publish --new-key, and taken by an updater built with the new key in the same game directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/config.h"
#include "pack/keys.h"
#include "pack/pack_server.h"
#include "pack/publish.h"
#include "pack_workspace.h"
#include "base/base64.h"
#include "sync/update_pass.h"
#include "updater/app_paths.h"

namespace ostrune::pack {
namespace {

namespace fs = std::filesystem;

class KeyMove : public packWorkspace {
 protected:
  void SetUp() override {
    packWorkspace::SetUp();
    ASSERT_TRUE(generateKeyPair(dir / "key1"));
    const std::string game = dir / "game";
    fs::create_directories(game + "/" + std::string(config::kDataDirName));
    paths = buildPaths(game, "", "");
  }
  result<publishResult> publish(const std::string& key, const std::string& packDir,
                                int64_t revision, bool newKey = false) {
    publishRequest request;
    request.build.modsDir = dir / "mods";
    request.build.revision = revision;
    request.build.date = "2025.01.31";
    request.keyPath = key;
    request.packDir = packDir;
    request.newKey = newKey;
    return publishPack(request);
  }
  static std::unique_ptr<packServer> serve(const std::string& packDir) {
    serveOptions options;
    options.dir = packDir;
    result<std::unique_ptr<packServer>> started = packServer::start(std::move(options));
    if (!started) throw std::runtime_error(started.error().message());
    return std::move(*started);
  }
  // One manual pass of an updater built with the public key in `keyDir` for `server`.
  error pass(const packServer& server, const std::string& keyDir) {
    result<std::string> der = readPublicKey(keyDir + "/public-key.txt");
    if (!der) return der.error();
    updater u(paths, httpClient(), packTrust{server.origin(), encodeBase64(*der)});
    return updateOnce(u, cancelToken::never(), config::kReasonManualRun);
  }
  std::string verifiedStatus() const {
    return readFile(paths.dataDir + "/verified-status.properties");
  }
  static std::string keyIDOf(const std::string& pem) {
    result<signingKey> key = signingKey::load(pem);
    return key ? keyID(key->publicDER()) : "";
  }

  appPaths paths;
};

TEST_F(KeyMove, AnUpdaterWithTheNewKeyTakesTheMovedPackAndThenRefusesARollback) {
  ASSERT_TRUE(publish(privateKey(), dir / "pack", 1064));
  std::unique_ptr<packServer> server = serve(dir / "pack");
  ASSERT_FALSE(pass(*server, dir / "key"));
  EXPECT_THAT(verifiedStatus(), HasSubstr("state=CURRENT"));

  writeModJar(dir / "mods", "alpha.jar", "alpha under the new key");
  const std::string newKey = dir / "key1/private-key.pem";
  ASSERT_TRUE(publish(newKey, dir / "pack", 1065, true));
  // The updater still built with the old key refuses the moved pack, as players are warned.
  EXPECT_EQ(pass(*server, dir / "key").message(), "unexpected signing key");

  // The stored envelope is the old key's: the new updater's first pass takes the pack all the same.
  const error moved = pass(*server, dir / "key1");
  ASSERT_FALSE(moved) << moved.message();
  EXPECT_THAT(verifiedStatus(), AllOf(HasSubstr("state=CURRENT"), HasSubstr("r1065")));
  EXPECT_EQ(readFile(paths.modsDir + "/alpha.jar"), readFile(alpha));
  EXPECT_THAT(
      readFile(paths.logFile),
      HasSubstr(fmt::format("key move: stored manifest of key id {} replaced by revision "
                            "1065 of key id {}",
                            keyIDOf(privateKey()).substr(0, 16), keyIDOf(newKey).substr(0, 16))));

  // From then on the new key's rules hold: a lower revision it signed is a rollback.
  ASSERT_TRUE(publish(newKey, dir / "older", 1064));
  std::unique_ptr<packServer> older = serve(dir / "older");
  EXPECT_EQ(pass(*older, dir / "key1").message(), "manifest rollback or revision conflict");
  EXPECT_FALSE(pass(*server, dir / "key1"));
}

}  // namespace
}  // namespace ostrune::pack
