// The manifest request: what is sent, which answers end the pass, and what is stored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/config.h"
#include "fixtures/pack_fixture.h"

namespace ostrune::testing {
namespace {

using ::testing::HasSubstr;

class Fetch : public packFixture {};

TEST_F(Fetch, AsksForJsonAndStoresTheEnvelopeAsReceived) {
  const packFile a = modFile("alpha", "alpha.jar");
  publish(1100, {a});

  ASSERT_FALSE(pass());
  const std::vector<recordedRequest> requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().path, config::kManifestPath);
  EXPECT_EQ(requests.front().headers.at("accept"), "application/json");
  EXPECT_EQ(requests.front().headers.at("user-agent"), config::kHttpUserAgent);
  EXPECT_EQ(storedManifest(), envelopeOf(1100, {a}));
}

struct manifestFailure {
  const char* name;
  serverFault fault;
  const char* message;
};
void PrintTo(const manifestFailure& c, std::ostream* os) { *os << c.name; }

class ManifestFailure : public packFixture,
                        public ::testing::WithParamInterface<manifestFailure> {};

TEST_P(ManifestFailure, EndsThePassAndChangesNothing) {
  const packFile a = modFile("alpha", "alpha.jar");
  const packFile b = modFile("beta", "beta.jar");
  publish(1100, {a});
  ASSERT_FALSE(pass());
  const std::string stored = storedManifest();

  publish(1101, {a, b});
  server.setFault(config::kManifestPath, GetParam().fault);
  const error e = pass();
  EXPECT_EQ(e.message(), GetParam().message);
  EXPECT_EQ(verified().state, "ERROR");
  EXPECT_EQ(verified().message,
            std::string("Ошибка защищённого обновления: ") + GetParam().message);
  EXPECT_EQ(storedManifest(), stored);
  EXPECT_EQ(modsFolder(), std::vector<std::string>{"alpha.jar"});
  EXPECT_EQ(server.requestCount(b.entry.URL), 0u);
  EXPECT_EQ(server.requestCount("/moved"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestFailure,
    ::testing::Values(
        manifestFailure{"Unavailable", serverFault().answer(503), "manifest HTTP 503"},
        manifestFailure{"RedirectIsNotFollowed", serverFault().answer(302, "/moved"),
                        "manifest HTTP 302"},
        manifestFailure{"BodyOverTheLimit", serverFault().longer(3145729), "manifest too large"},
        // A few KiB on the wire that decode to 256 MiB: read only up to the limit.
        manifestFailure{"DoublyGzippedBomb", serverFault().gzipBomb(256 << 20),
                        "manifest too large"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fetch, GzipAnswersAreDecodedBeforeVerification) {
  const packFile a = modFile("alpha", "alpha.jar");
  publish(1100, {a});
  server.setFault(config::kManifestPath, serverFault().gzipped());
  server.setFault(a.entry.URL, serverFault().gzipped());

  ASSERT_FALSE(pass());
  EXPECT_TRUE(installed(a));
  EXPECT_EQ(storedManifest(), envelopeOf(1100, {a}));
  EXPECT_THAT(server.requests().front().headers["accept-encoding"], HasSubstr("gzip"));
}

TEST_F(Fetch, AnOlderRevisionIsRefused) {
  const packFile a = modFile("alpha", "alpha.jar");
  const packFile b = modFile("beta", "beta.jar");
  publish(1100, {a});
  ASSERT_FALSE(pass());

  publish(1099, {b});
  const error e = pass();
  EXPECT_EQ(e.message(), "manifest rollback or revision conflict");
  EXPECT_EQ(verified().state, "ERROR");
  EXPECT_EQ(storedManifest(), envelopeOf(1100, {a}));
  EXPECT_EQ(modsFolder(), std::vector<std::string>{"alpha.jar"});
}

TEST_F(Fetch, AnotherKeysEnvelopeIsRefused) {
  const packFile a = modFile("alpha", "alpha.jar");
  server.setManifest(signingKey::generate().envelope(manifestJSON(1100, {a.entry})));

  EXPECT_EQ(pass().message(), "unexpected signing key");
  EXPECT_EQ(storedManifest(), "");
  EXPECT_TRUE(modsFolder().empty());
}

}  // namespace
}  // namespace ostrune::testing
