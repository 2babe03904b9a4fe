// Times what a manual run does with an already-current pack, on Linux and (the same program built
// for Windows) under Wine, against a loopback pack server:
//
//   pass_timing make-pack DIR COUNT TOTAL_BYTES   a game folder with COUNT installed jars of
//                                                 TOTAL_BYTES in all, the companion among them
//                                                 under its usual name, and the signed envelope
//                                                 that lists them
//   pass_timing pass DIR RUNS                     RUNS starts on it: the launch paths resolved
//                                                 without -own-jar (the companion search), then
//                                                 one "manual run" pass; prints the best seconds
//                                                 of the start and of the pass
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/config.h"
#include "bench_jars.h"
#include "fixtures/test_jars.h"
#include "fixtures/test_keys.h"
#include "fixtures/test_pack_server.h"
#include "signed/companion_jar.h"
#include "support/test_support.h"
#include "sync/update_pass.h"
#include "updater/app_paths.h"
#include "updater/launch_paths.h"
#include "updater/updater.h"

namespace ostrune::testing {
namespace {

namespace fs = std::filesystem;
using seconds = std::chrono::duration<double>;

int makePack(const std::string& dir, int count, int64_t total) {
  const std::string mods = dir + "/game/mods";
  fs::create_directories(mods);
  fs::create_directories(dir + "/game/ostrune-background-updater");
  const signingKey key = signingKey::generate();
  std::vector<manifestMod> entries;
  for (int i = 0; i < count; ++i) {
    // The first jar is the companion, as in every pack that ostrune-pack builds.
    const bool companion = i == 0;
    const std::string id = companion ? "companion" : fmt::format("mod{:04}", i);
    std::vector<jarEntry> content = modJarEntries(id);
    if (companion) content.push_back({std::string(kCompanionMainClass), "class"});
    const std::string bytes =
        jarWithPayload(std::move(content), static_cast<size_t>(total / count), i);
    const std::string file = companion ? std::string(config::kCompanionJarName) : id + ".jar";
    writeFile(mods + "/" + file, bytes);
    entries.push_back(signedEntry(id, file, bytes));
  }
  writeFile(dir + "/envelope.json", key.envelope(manifestJSON(1100, entries)));
  writeFile(dir + "/public-key.txt", key.publicBase64());
  return 0;
}

int pass(const std::string& dir, int runs) {
  testPackServer server;
  server.setManifest(readFile(dir + "/envelope.json"));
  const packTrust trust{server.origin(), readFile(dir + "/public-key.txt")};
  double bestStart = 1e9;
  double bestPass = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const result<launchPaths> launch = resolveLaunchPaths(dir + "/game", "", "");
    const auto resolved = std::chrono::steady_clock::now();
    if (!launch) {
      std::fprintf(stderr, "launch paths: %s\n", launch.error().message().c_str());
      return 1;
    }
    updater up(buildPaths(launch->gameDir, launch->ownJar, launch->runtimeJar), httpClient(),
               trust);
    const auto passStart = std::chrono::steady_clock::now();
    const error e = updateOnce(up, cancelToken::never(), "manual run");
    const seconds took = std::chrono::steady_clock::now() - passStart;
    if (e) {
      std::fprintf(stderr, "pass failed: %s\n", e.message().c_str());
      return 1;
    }
    bestStart = std::min(bestStart, seconds(resolved - start).count());
    bestPass = std::min(bestPass, took.count());
  }
  std::printf("%.6f %.6f\n", bestStart, bestPass);
  return 0;
}

}  // namespace
}  // namespace ostrune::testing

int main(int argc, char** argv) {
  using namespace ostrune::testing;
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 4 && a[0] == "make-pack") {
    return makePack(a[1], std::stoi(a[2]), std::stoll(a[3]));
  }
  if (a.size() == 3 && a[0] == "pass" && std::stoi(a[2]) > 0) return pass(a[1], std::stoi(a[2]));
  std::fprintf(stderr, "usage: pass_timing make-pack DIR COUNT TOTAL_BYTES | pass DIR RUNS\n");
  return 2;
}
