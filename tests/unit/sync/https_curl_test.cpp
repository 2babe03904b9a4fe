// A pack server reached over HTTPS with a certificate made for this test and trusted only through
// the client's own CA file.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/test_jars.h"
#include "fixtures/test_keys.h"
#include "fixtures/test_pack_server.h"
#include "support/test_support.h"
#include "sync/update_pass.h"
#include "updater/updater.h"

namespace ostrune::testing {
namespace {

struct httpsPack {
  tempDir tmp;
  signingKey key = signingKey::generate();
  testPackServer server{testPackServer::scheme::https, tmp.path()};
  appPaths paths = buildPaths(tmp / "game", "", "");
  std::string jar = modJarBytes("alpha");
  manifestMod entry = signedEntry("alpha", "alpha.jar", jar);

  httpsPack() {
    std::filesystem::create_directories(paths.dataDir);
    server.setFile(entry.URL, jar);
    server.setManifest(key.envelope(manifestJSON(1100, {entry})));
  }
  std::unique_ptr<updater> updaterWith(httpClient client) {
    return std::make_unique<updater>(paths, std::move(client),
                                     packTrust{server.origin(), key.publicBase64()});
  }
};

TEST(HttpsPack, InstallsThroughATrustedCertificate) {
  httpsPack pack;
  httpClient::options opts;
  opts.caFile = pack.server.caFile();
  auto up = pack.updaterWith(httpClient(opts));

  ASSERT_FALSE(updateOnce(*up, cancelToken::never(), "manual run"));
  EXPECT_EQ(readFile(pack.paths.modsDir + "/alpha.jar"), pack.jar);
}

TEST(HttpsPack, AnUntrustedCertificateEndsThePassBeforeAnyRequest) {
  httpsPack pack;
  auto up = pack.updaterWith(httpClient());

  const error e = updateOnce(*up, cancelToken::never(), "manual run");
  ASSERT_TRUE(e);
  EXPECT_TRUE(pack.server.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(pack.paths.dataDir + "/verified-manifest-v2.json"));
  EXPECT_FALSE(std::filesystem::exists(pack.paths.modsDir + "/alpha.jar"));
}

}  // namespace
}  // namespace ostrune::testing
