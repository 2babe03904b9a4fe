// check --url: the release fetched as players fetch it, here from the development server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <filesystem>
#include <thread>

#include "fixtures/test_jars.h"
#include "fixtures/test_keys.h"
#include "pack/pack_server.h"
#include "pack_workspace.h"

namespace ostrune::pack {
namespace {

namespace fs = std::filesystem;

class Canary : public packWorkspace {
 protected:
  void SetUp() override {
    packWorkspace::SetUp();
    ASSERT_EQ(runPackInProcess({"publish", "--mods", dir / "mods", "--revision", "1064", "--key",
                                privateKey(), "--dir", pack()})
                  .exitCode,
              0);
    serveOptions options;
    options.dir = pack();
    result<std::unique_ptr<packServer>> started = packServer::start(std::move(options));
    ASSERT_TRUE(started) << started.error().message();
    server = std::move(*started);
  }
  std::string pack() const { return dir / "pack"; }
  std::string servedPath(const std::string& jar) const {
    return pack() + "/mods-v2/" + ostrune::testing::fileSHA256(jar) + "/" +
           fs::path(jar).filename().string();
  }
  binaryOutcome canary(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"check", "--url", server->origin(), "--public-key",
                                     publicKey()};
    args.insert(args.end(), extra.begin(), extra.end());
    return runPackInProcess(args);
  }
  std::unique_ptr<packServer> server;
};

TEST_F(Canary, FindsNothingWrongWithAReleaseServedAsPublished) {
  const binaryOutcome ok = canary({"--dir", pack()});
  EXPECT_EQ(ok.exitCode, 0) << ok.out << ok.err;
  EXPECT_THAT(ok.out, HasSubstr(server->origin() + ": revision 1064 (")) << ok.out;
  EXPECT_THAT(ok.out, HasSubstr("all 3 listed jars arrive as listed")) << ok.out;
}

TEST_F(Canary, NamesAJarChangedOnDiskAMissingOneAndAnotherEnvelope) {
  const std::string alphaServed = servedPath(alpha);
  const std::string betaServed = servedPath(beta);
  std::string changed = readFile(betaServed);
  changed[changed.size() / 2] ^= 1;
  writeFile(betaServed, changed);
  fs::remove(alphaServed);
  // The folder given holds another envelope than the one served.
  tempDir other;
  writeFile(other / "manifest-v2.json", "{}");

  const binaryOutcome found = canary({"--dir", other.path()});
  EXPECT_EQ(found.exitCode, 1);
  const std::string url = server->origin() + "/client-pack/mods-v2/";
  EXPECT_THAT(found.out,
              AllOf(HasSubstr(url + ostrune::testing::fileSHA256(alpha) +
                              "/alpha.jar: missing (HTTP 404) (\"mods\" entry 1, id \"alpha\")"),
                    HasSubstr(url + ostrune::testing::fileSHA256(beta) + "/beta.jar: SHA-256 " +
                              ostrune::testing::sha256Hex(changed)),
                    HasSubstr("/api/client-pack/manifest-v2: differs from " + other.path())))
      << found.out;
  EXPECT_THAT(found.err, HasSubstr("3 faults as players receive the pack")) << found.err;
}

TEST_F(Canary, AnEnvelopeOfAnotherKeyIsAFault) {
  ASSERT_EQ(runPackInProcess({"keygen", "--out", dir / "other-key"}).exitCode, 0);
  const binaryOutcome refused = runPackInProcess(
      {"check", "--url", server->origin() + "/", "--public-key", dir / "other-key/public-key.txt"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.out, HasSubstr("/api/client-pack/manifest-v2: unexpected signing key"))
      << refused.out;
}

// A server in front of the pack that gets wrong what a cache or a misconfigured site gets wrong.
TEST_F(Canary, NamesACompressedJarARedirectAStreamOfAnotherTypeAndAPageWhereA404Belongs) {
  httplib::Server front;
  const std::string envelope = readFile(pack() + "/manifest-v2.json");
  const std::string alphaPath =
      "/client-pack/mods-v2/" + ostrune::testing::fileSHA256(alpha) + "/alpha.jar";
  const std::string betaPath =
      "/client-pack/mods-v2/" + ostrune::testing::fileSHA256(beta) + "/beta.jar";
  const std::string companionPath = "/client-pack/mods-v2/" +
                                    ostrune::testing::fileSHA256(companion) +
                                    "/ostrune_background_updater.jar";
  front.Get("/api/client-pack/manifest-v2", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(envelope, "application/json");
  });
  // A text type, which the server compresses for a client that asks for gzip.
  front.Get(alphaPath, [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(readFile(alpha), "text/plain");
  });
  front.Get(betaPath, [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://cdn.example.org" + betaPath);
  });
  front.Get(companionPath, [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(readFile(companion), "application/java-archive");
  });
  front.Get("/api/client-pack/events", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("not a stream", "text/html");
  });
  front.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<h1>Welcome to nginx!</h1>", "text/html");
  });
  const int port = front.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { front.listen_after_bind(); });
  // Bound already, so requests wait in the backlog; stop() reaches only a running accept loop.
  for (int i = 0; i < 6000 && !front.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  const std::string origin = fmt::format("http://127.0.0.1:{}", port);
  const binaryOutcome found =
      runPackInProcess({"check", "--url", origin, "--public-key", publicKey(), "--dir", pack()});
  front.stop();
  serving.join();
  EXPECT_EQ(found.exitCode, 1);
  EXPECT_THAT(
      found.out,
      AllOf(HasSubstr(origin + alphaPath +
                      ": arrives without its length: compressed on "
                      "the way"),
            HasSubstr(origin + betaPath + ": redirected (HTTP 302 to https://cdn.example.org" +
                      betaPath + "), and the updater follows no redirects"),
            HasSubstr(origin + "/api/client-pack/events: Content-Type \"text/html\", not "
                               "text/event-stream"),
            HasSubstr(origin + "/: HTTP 200, not 404"), Not(HasSubstr(companionPath))))
      << found.out;
}

}  // namespace
}  // namespace ostrune::pack
