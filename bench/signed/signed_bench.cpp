// Measurements of the signed-manifest module.
//
//   bench_signed [benchmark flags]          the benchmarks below
//   bench_signed --make-jar PATH MIB        writes a mod jar of about MIB MiB (one stored entry)
//   bench_signed --time-match PATH RUNS     best wall time of matchesSigned on PATH, in seconds
//   bench_signed --time-steps RUNS          the largest manifest's verification step by step
//   bench_signed --compare-floor RUNS       its verification against the work it cannot skip
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "crypto/crypto.h"
#include "fixtures/test_keys.h"
#include "base/base64.h"
#include "signed/file_check.h"
#include "signed/manifest.h"
#include "signed/manifest_json.h"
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

// The verification of the largest manifest against the sum of what it cannot skip: Ed25519 over
// the payload, decoding the payload's Base64 and a simdjson parse of the payload. The four take
// turns, `runs` times each; medians.
int compareFloor(int runs) {
  const bench::fullManifest in;
  const std::string der = in.key.publicDER();
  const publicKey key = *parsePublicKey(der);
  envelopeView envelope;
  if (readJSON(in.envelope, envelope, envelopeViewFields())) return 1;
  const std::string signature = *decodeBase64(envelope.Signature);
  const simdjson::padded_string padded(in.payload);
  simdjson::dom::parser json;
  std::vector<double> base64, ed25519, simd, whole;
  bool ok = true;
  for (int i = 0; i < runs; ++i) {
    base64.push_back(
        bench::millisecondsOf([&] { ok &= decodeBase64(envelope.Payload.view()).has_value(); }));
    ed25519.push_back(
        bench::millisecondsOf([&] { ok &= key.verifyEd25519(in.payload, signature); }));
    simd.push_back(
        bench::millisecondsOf([&] { ok &= json.parse(padded).error() == simdjson::SUCCESS; }));
    whole.push_back(
        bench::millisecondsOf([&] { ok &= verifyEnvelope(in.envelope, der).has_value(); }));
  }
  if (!ok) {
    std::fprintf(stderr, "a step failed\n");
    return 1;
  }
  const double b = bench::medianAndBest(base64).first, e = bench::medianAndBest(ed25519).first;
  const double j = bench::medianAndBest(simd).first, w = bench::medianAndBest(whole).first;
  std::printf("largest manifest: %zu entries, %zu payload bytes; medians of %d turns\n", in.entries,
              in.payload.size(), runs);
  std::printf("  Ed25519 %.3f ms + Base64 %.3f ms + simdjson %.3f ms = floor %.3f ms\n", e, b, j,
              e + b + j);
  std::printf("  verification %.3f ms: ratio %.2f (goal <= 1.3)\n", w, w / (e + b + j));
  return 0;
}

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
  if (argc == 3 && std::string_view(argv[1]) == "--time-steps" && std::atoi(argv[2]) > 0) {
    return ostrune::bench::timeSteps(std::atoi(argv[2]));
  }
  if (argc == 3 && std::string_view(argv[1]) == "--compare-floor" && std::atoi(argv[2]) > 0) {
    return ostrune::compareFloor(std::atoi(argv[2]));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
