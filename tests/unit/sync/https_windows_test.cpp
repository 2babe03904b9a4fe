// A pack server reached over HTTPS with a certificate from a CA made for this test, trusted only
// once that CA is in the system's store: Windows has no other trust.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/config.h"
#include "fixtures/test_jars.h"
#include "fixtures/test_keys.h"
#include "support/host_tls_server_windows.h"
#include "support/test_support.h"
#include "support/under_wine.h"
#include "sync/update_pass.h"
#include "updater/updater.h"

namespace ostrune::testing {
namespace {

struct httpsPack {
  explicit httpsPack(int connections)
      : server({{std::string(config::kManifestPath.substr(1)),
                 fixedAnswer(key.envelope(manifestJSON(1100, {entry})))},
                {entry.URL.substr(1), fixedAnswer(jar)}},
               connections) {
    std::filesystem::create_directories(paths.dataDir);
  }
  error pass() {
    updater up(paths, httpClient(), packTrust{server.origin(), key.publicBase64()});
    return updateOnce(up, cancelToken::never(), "manual run");
  }

  tempDir tmp;
  signingKey key = signingKey::generate();
  std::string jar = modJarBytes("alpha");
  manifestMod entry = signedEntry("alpha", "alpha.jar", jar);
  hostTLSServer server;
  appPaths paths = buildPaths(tmp / "game", "", "");
};

TEST(HttpsPack, InstallsThroughACertificateTheStoreTrusts) {
  if (!underWine()) GTEST_SKIP() << "needs the build machine's openssl, under Wine";
  httpsPack pack(2);  // the manifest, then the jar
  ASSERT_TRUE(pack.server.ready()) << "openssl s_server did not start";
  const trustedCA ca(pack.server.caDer());
  ASSERT_TRUE(ca.added()) << GetLastError();

  ASSERT_FALSE(pack.pass());
  EXPECT_EQ(readFile(pack.paths.modsDir + "/alpha.jar"), pack.jar);
}

TEST(HttpsPack, AnUntrustedCertificateEndsThePassAndChangesNothing) {
  if (!underWine()) GTEST_SKIP() << "needs the build machine's openssl, under Wine";
  httpsPack pack(1);
  ASSERT_TRUE(pack.server.ready()) << "openssl s_server did not start";

  const error e = pack.pass();
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("certificate"), std::string::npos) << e.message();
  EXPECT_FALSE(std::filesystem::exists(pack.paths.dataDir + "/verified-manifest-v2.json"));
  EXPECT_FALSE(std::filesystem::exists(pack.paths.modsDir + "/alpha.jar"));
}

}  // namespace
}  // namespace ostrune::testing
