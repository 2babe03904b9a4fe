// Wall-clock timings of the signed-manifest module for the Windows build, which has no Google
// Benchmark: compare_sha256_wine.sh runs it under Wine.
//
//   timing_signed --make-jar PATH MIB     writes a mod jar of about MIB MiB (one stored entry)
//   timing_signed --time-match PATH RUNS  best wall time of matchesSigned on PATH, in seconds
//   timing_signed --time-verify RUNS      verification of the largest valid manifest: entries,
//                                         payload bytes, median and best time in milliseconds
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fixtures/test_keys.h"
#include "signed/manifest.h"
#include "signed_inputs.h"

namespace ostrune::bench {
namespace {

int timeVerify(int runs) {
  const testing::signingKey key = testing::signingKey::generate();
  size_t entries = 0;
  // The payload limit leaves room for fewer entries than this: the largest valid manifest.
  const std::string payload = largestManifest(10000, kMaxPayloadBytes, entries);
  const std::string envelope = key.envelope(payload);
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const result<manifest> m = verifyEnvelope(envelope, key.publicDER());
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    if (!m) {
      std::fprintf(stderr, "the manifest was refused: %s\n", m.error().message().c_str());
      return 1;
    }
  }
  std::ranges::sort(ms);
  std::printf("%zu %zu %.3f %.3f\n", entries, payload.size(), ms[ms.size() / 2], ms.front());
  return 0;
}

}  // namespace
}  // namespace ostrune::bench

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (argc == 4 && mode == "--make-jar") {
    ostrune::bench::makeJar(argv[2], std::strtoul(argv[3], nullptr, 10));
    return 0;
  }
  if (argc == 4 && mode == "--time-match") {
    return ostrune::bench::timeMatch(argv[2], std::atoi(argv[3]));
  }
  if (argc == 3 && mode == "--time-verify" && std::atoi(argv[2]) > 0) {
    return ostrune::bench::timeVerify(std::atoi(argv[2]));
  }
  std::fprintf(stderr,
               "usage: timing_signed --make-jar PATH MIB | --time-match PATH RUNS | "
               "--time-verify RUNS\n");
  return 2;
}
