// Measurements of the signed-manifest module.
//
//   bench_signed [benchmark flags]          the benchmarks below
//   bench_signed --make-jar PATH MIB        writes a mod jar of about MIB MiB (one stored entry)
//   bench_signed --time-match PATH RUNS     best wall time of matchesSigned on PATH, in seconds
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string_view>

#include "fixtures/test_keys.h"
#include "signed/file_check.h"
#include "signed/manifest.h"
#include "signed_inputs.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

using bench::describe;
using bench::largestManifest;
using bench::makeJar;

void verifyManifest(benchmark::State& state, size_t maxEntries) {
  const testing::signingKey key = testing::signingKey::generate();
  size_t entries = 0;
  const std::string payload = largestManifest(maxEntries, kMaxPayloadBytes, entries);
  const std::string envelope = key.envelope(payload);
  for (auto _ : state) {
    result<manifest> m = verifyEnvelope(envelope, key.publicDER());
    if (!m) state.SkipWithError(m.error().message().c_str());
    benchmark::DoNotOptimize(m);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["payload_bytes"] = static_cast<double>(payload.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * envelope.size()));
}

// The 2 MiB payload limit leaves room for about 9000 entries; this is the largest valid manifest.
void BM_VerifyFullManifest(benchmark::State& state) { verifyManifest(state, 10000); }
BENCHMARK(BM_VerifyFullManifest)->Unit(benchmark::kMillisecond);

void BM_VerifyManifest1000(benchmark::State& state) { verifyManifest(state, 1000); }
BENCHMARK(BM_VerifyManifest1000)->Unit(benchmark::kMillisecond);

void BM_MatchesSigned256MiB(benchmark::State& state) {
  const testing::tempDir dir;
  const std::string path = dir / "big.jar";
  makeJar(path, 256);
  const manifestMod entry = describe(path);
  for (auto _ : state) {
    if (!matchesSigned(path, entry)) state.SkipWithError("the jar does not match");
  }
  state.SetBytesProcessed(state.iterations() * entry.Size);
}
BENCHMARK(BM_MatchesSigned256MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace ostrune

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--make-jar") {
    ostrune::bench::makeJar(argv[2], std::strtoul(argv[3], nullptr, 10));
    return 0;
  }
  if (argc == 4 && std::string_view(argv[1]) == "--time-match") {
    return ostrune::bench::timeMatch(argv[2], std::atoi(argv[3]));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
