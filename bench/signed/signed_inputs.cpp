#include "signed_inputs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "base/fileio.h"
#include "crypto/crypto.h"
#include "fixtures/test_jars.h"
#include "fixtures/test_keys.h"
#include "base/base64.h"
#include "signed/file_check.h"
#include "signed/manifest_json.h"
#include "signed/manifest_rules.h"

namespace ostrune::bench {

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

fullManifest::fullManifest()
    : key(testing::signingKey::generate()),
      // The payload limit leaves room for fewer entries than this: the largest valid manifest.
      payload(largestManifest(10000, kMaxPayloadBytes, entries)),
      envelope(key.envelope(payload)) {}

double millisecondsOf(const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

std::pair<double, double> medianAndBest(std::vector<double> ms) {
  std::ranges::sort(ms);
  return {ms[ms.size() / 2], ms.front()};
}

namespace {

// The median and the best of `runs` calls of `step`, in milliseconds.
std::pair<double, double> timed(int runs, const std::function<void()>& step) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) ms.push_back(millisecondsOf(step));
  return medianAndBest(std::move(ms));
}

}  // namespace

int timeVerify(int runs) {
  const fullManifest in;
  bool refused = false;
  const auto [median, best] = timed(runs, [&] {
    const result<manifest> m = verifyEnvelope(in.envelope, in.key.publicDER());
    if (!m) std::fprintf(stderr, "the manifest was refused: %s\n", m.error().message().c_str());
    refused = refused || !m;
  });
  if (refused) return 1;
  std::printf("%zu %zu %.3f %.3f\n", in.entries, in.payload.size(), median, best);
  return 0;
}

int timeSteps(int runs) {
  const fullManifest in;
  const std::string der = in.key.publicDER();
  const std::string signature = in.key.sign(in.payload);
  const publicKey key = *parsePublicKey(der);
  envelopeView envelope;
  std::string payload;
  const auto print = [](const char* step, std::pair<double, double> t) {
    std::printf("%-24s median %7.3f ms  best %7.3f ms\n", step, t.first, t.second);
  };
  print("envelope JSON", timed(runs, [&] {
          envelope = {};
          (void)readJSON(in.envelope, envelope, envelopeViewFields());
        }));
  print("key id", timed(runs, [&] { (void)sha256Hex(der); }));
  print("key parse", timed(runs, [&] { (void)parsePublicKey(der); }));
  print("payload Base64", timed(runs, [&] { payload = *decodeBase64(envelope.Payload.view()); }));
  // What filling memory as large as the payload costs where it comes fresh from the system:
  // the decoded payload and the entries' list each take such memory at every verification.
  print("fresh payload memory", timed(runs, [&] {
          std::string fresh;
          fresh.resize_and_overwrite(payload.size(), [](char* bytes, size_t n) {
            std::memset(bytes, 1, n);
            return n;
          });
          volatile char last = fresh.back();
          (void)last;
        }));
  print("Ed25519", timed(runs, [&] { (void)key.verifyEd25519(payload, signature); }));
  // Read as verification reads it: the texts keep the payload alive.
  const auto owned = std::make_shared<const std::string>(payload);
  manifest m;
  print("manifest JSON", timed(runs, [&] {
          m = {};
          (void)readJSON(*owned, m, manifestFields(), owned);
        }));
  // What the entries' own strings and their list cost: made and freed once each.
  print("entries copied", timed(runs, [&] { const std::vector<manifestMod> copy = m.Mods; }));
  print("entry checks", timed(runs, [&] {
          if (firstRuleFault(m)) std::fprintf(stderr, "the manifest breaks a rule\n");
        }));
  print("whole verification",
        timed(runs, [&] { (void)verifyEnvelope(in.envelope, in.key.publicDER()); }));
  std::printf("%zu entries, %zu payload bytes\n", in.entries, in.payload.size());
  return 0;
}

}  // namespace ostrune::bench
