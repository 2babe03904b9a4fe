// Mod file downloads: what is accepted, what is refused and with which error, and that no
// temporary download survives any of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "base/config.h"
#include "fixtures/pack_fixture.h"
#include "fixtures/test_jars.h"
#include "sync/download_signed.h"

namespace ostrune::testing {
namespace {

using ::testing::StartsWith;

class Download : public packFixture {};

TEST_F(Download, ExactBodyReplacesAnEarlierTarget) {
  const packFile a = modFile("alpha", "alpha.jar");
  std::filesystem::create_directories(paths.modsDir);
  writeFile(readyPath(a), "an older ready file");

  EXPECT_FALSE(downloadSigned(*up, cancelToken::never(), readyPath(a), a.entry));
  EXPECT_EQ(readFile(readyPath(a)), a.bytes);
  EXPECT_TRUE(temporaryDownloads().empty());
  ASSERT_EQ(server.requestCount(a.entry.URL), 1u);
  EXPECT_NE(server.requests().back().headers["accept"], "application/json");
  EXPECT_EQ(server.requests().back().headers["user-agent"], config::kHttpUserAgent);
}

struct downloadFailure {
  const char* name;
  // Changes what the server answers for `f`, or what `f` lists, before the pass.
  std::function<void(testPackServer&, packFile&)> breakIt;
  const char* inner;
};
void PrintTo(const downloadFailure& c, std::ostream* os) { *os << c.name; }

class DownloadFailure : public packFixture,
                        public ::testing::WithParamInterface<downloadFailure> {};

// alpha.jar listed as exactly `bytes`, and served so.
packFile listedAs(testPackServer& s, std::string bytes) {
  packFile f{signedEntry("alpha", "alpha.jar", bytes), std::move(bytes)};
  s.setFile(f.entry.URL, f.bytes);
  return f;
}

TEST_P(DownloadFailure, FailsThePassAndLeavesNoTemporaryFile) {
  packFile a = modFile("alpha", "alpha.jar");
  GetParam().breakIt(server, a);
  publish(1100, {a});
  std::filesystem::create_directories(paths.modsDir);
  writeFile(readyPath(a), "an older ready file");

  const error e = pass();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), std::string("download alpha.jar: ") + GetParam().inner);
  ASSERT_NE(e.inner(), nullptr);
  EXPECT_EQ(e.inner()->message(), GetParam().inner);

  const verifiedState v = verified();
  EXPECT_EQ(v.state, "ERROR");
  EXPECT_EQ(v.packVersion, "");
  EXPECT_EQ(v.message, "Ошибка защищённого обновления: " + e.message());
  EXPECT_EQ(v.details, "");
  EXPECT_EQ(readFile(readyPath(a)), "an older ready file");
  EXPECT_FALSE(std::filesystem::exists(modPath("alpha.jar")));
  EXPECT_TRUE(temporaryDownloads().empty());
}

const char* const kRefused = "SHA-256/JAR verification failed";

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFailure,
    ::testing::Values(downloadFailure{"NotFound",
                                      [](testPackServer& s, packFile& f) {
                                        s.setFault(f.entry.URL, serverFault().answer(404));
                                      },
                                      "HTTP 404"},
                      downloadFailure{"RedirectIsNotFollowed",
                                      [](testPackServer& s, packFile& f) {
                                        s.setFile("/elsewhere/alpha.jar", f.bytes);
                                        s.setFault(f.entry.URL,
                                                   serverFault().answer(
                                                       302, s.origin() + "/elsewhere/alpha.jar"));
                                      },
                                      "HTTP 302"},
                      downloadFailure{"OneByteTooMany",
                                      [](testPackServer& s, packFile& f) {
                                        s.setFault(f.entry.URL, serverFault().longer(1));
                                      },
                                      kRefused},
                      downloadFailure{"FarTooLong",
                                      [](testPackServer& s, packFile& f) {
                                        s.setFault(f.entry.URL, serverFault().longer(4 << 20));
                                      },
                                      kRefused},
                      downloadFailure{"DoublyGzippedBomb",
                                      [](testPackServer& s, packFile& f) {
                                        // Listed larger than the client's buffer, so that reading
                                        // goes on.
                                        f = listedAs(s, std::string(1 << 20, 'j'));
                                        s.setFault(f.entry.URL, serverFault().gzipBomb(256 << 20));
                                      },
                                      kRefused},
                      downloadFailure{"OneByteShort",
                                      [](testPackServer& s, packFile& f) {
                                        s.setFault(f.entry.URL, serverFault().shorter(1));
                                      },
                                      kRefused},
                      downloadFailure{"WrongDigest",
                                      [](testPackServer& s, packFile& f) {
                                        std::string changed = f.bytes;
                                        changed[changed.size() / 2] ^= 0x01;
                                        s.setFile(f.entry.URL, changed);
                                      },
                                      kRefused},
                      downloadFailure{
                          "NoModsToml",
                          [](testPackServer& s, packFile& f) {
                            // Only the exact name counts, letter case included.
                            f = listedAs(
                                s, zipBytes({{"META-INF/MODS.TOML", "modLoader=\"javafml\"\n"},
                                             {"padding.bin", std::string(256, 'p'), true}}));
                          },
                          kRefused},
                      downloadFailure{"NotAZip",
                                      [](testPackServer& s, packFile& f) {
                                        f = listedAs(s, std::string(300, 'j'));
                                      },
                                      kRefused}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Download, RedirectTargetIsNeverAsked) {
  const packFile a = modFile("alpha", "alpha.jar");
  server.setFile("/elsewhere/alpha.jar", a.bytes);
  server.setFault(a.entry.URL, serverFault().answer(302, server.origin() + "/elsewhere/alpha.jar"));
  std::filesystem::create_directories(paths.modsDir);

  const error e = downloadSigned(*up, cancelToken::never(), readyPath(a), a.entry);
  EXPECT_EQ(e.message(), "HTTP 302");
  EXPECT_EQ(server.requestCount("/elsewhere/alpha.jar"), 0u);
}

TEST_F(Download, CancellingMidTransferEndsThePassAndRemovesTheTemporaryFile) {
  const packFile a = modFile("alpha", "alpha.jar");
  server.setFault(a.entry.URL, serverFault().stalling(static_cast<int64_t>(a.bytes.size() / 2)));
  publish(1100, {a});

  const error e = passCancelledAtStall();

  ASSERT_TRUE(e);
  EXPECT_TRUE(e.is(errorKind::cancelled)) << e.message();
  EXPECT_THAT(e.message(), StartsWith("download alpha.jar: ")) << e.message();
  EXPECT_EQ(verified().state, "ERROR");
  EXPECT_FALSE(std::filesystem::exists(readyPath(a)));
  EXPECT_TRUE(temporaryDownloads().empty());
}

}  // namespace
}  // namespace ostrune::testing
