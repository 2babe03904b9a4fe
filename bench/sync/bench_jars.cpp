#include "bench_jars.h"

#include <cstring>
#include <random>

namespace ostrune::testing {

std::string jarWithPayload(std::vector<jarEntry> entries, size_t bytes, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string payload(bytes, '\0');
  for (size_t i = 0; i + 8 <= bytes; i += 8) {
    const uint64_t v = rng();
    std::memcpy(payload.data() + i, &v, 8);
  }
  entries.push_back({"payload.bin", std::move(payload), true});
  return zipBytes(entries);
}

std::string jarOfSize(const std::string& label, size_t bytes, uint64_t seed) {
  return jarWithPayload(modJarEntries(label), bytes, seed);
}

}  // namespace ostrune::testing
