#include "signed_inputs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "base/fileio.h"
#include "fixtures/test_jars.h"
#include "fixtures/test_keys.h"
#include "signed/file_check.h"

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

}  // namespace ostrune::bench
