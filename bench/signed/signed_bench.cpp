// Measurements of the signed-manifest module.
//
//   bench_signed [benchmark flags]          the benchmarks below
//   bench_signed --make-jar PATH MIB        writes a mod jar of about MIB MiB (one stored entry)
//   bench_signed --time-match PATH RUNS     best wall time of matchesSigned on PATH, in seconds
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/fileio.h"
#include "signed/file_check.h"
#include "signed/manifest.h"
#include "support/test_jars.h"
#include "support/test_keys.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

// As many entries as a manifest of at most `maxPayload` bytes holds, up to `maxEntries`.
std::string largestManifest(size_t maxEntries, size_t maxPayload, size_t& entries) {
  const std::string digest = testing::sha256Hex("mod");
  std::vector<manifestMod> mods;
  std::string payload;
  for (size_t step = 1024; step > 0; step /= 2) {
    while (mods.size() < maxEntries) {
      std::vector<manifestMod> more = mods;
      for (size_t i = 0; i < step && more.size() < maxEntries; ++i) {
        manifestMod m;
        m.ID = fmt::format("mod-{}", more.size());
        m.File = fmt::format("mod-{}-1.20.1.jar", more.size());
        m.SHA256 = digest;
        m.URL = "/client-pack/mods-v2/" + m.SHA256 + "/" + m.File;
        m.Size = 1 << 20;
        m.Version = 1;
        more.push_back(std::move(m));
      }
      std::string text = testing::manifestJSON(1064, more);
      if (text.size() > maxPayload) break;
      mods = std::move(more);
      payload = std::move(text);
    }
  }
  entries = mods.size();
  return payload;
}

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

void makeJar(const std::string& path, size_t mib) {
  std::string padding(mib << 20, '\0');
  std::mt19937_64 rng(42);
  for (size_t i = 0; i + 8 <= padding.size(); i += 8) {
    const uint64_t v = rng();
    std::memcpy(&padding[i], &v, 8);
  }
  testing::writeJar(path,
                    {{"META-INF/mods.toml", "modId=\"big\"\n"}, {"padding.bin", padding, true}});
}

manifestMod describe(const std::string& path) {
  const result<fileInfo> info = lstatPath(path);
  manifestMod m;
  m.Size = info ? info->size : 0;
  m.SHA256 = testing::fileSHA256(path);
  return m;
}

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

int timeMatch(const std::string& path, int runs) {
  const manifestMod entry = describe(path);
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!matchesSigned(path, entry)) {
      std::fprintf(stderr, "%s does not match its own size and digest\n", path.c_str());
      return 1;
    }
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("%.6f\n", best);
  return 0;
}

}  // namespace
}  // namespace ostrune

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--make-jar") {
    ostrune::makeJar(argv[2], std::strtoul(argv[3], nullptr, 10));
    return 0;
  }
  if (argc == 4 && std::string_view(argv[1]) == "--time-match") {
    return ostrune::timeMatch(argv[2], std::atoi(argv[3]));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
