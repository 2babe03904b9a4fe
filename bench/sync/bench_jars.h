// Mod jars of a chosen size for the sync measurements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/test_jars.h"

namespace ostrune::testing {

// `entries` followed by one stored entry of `bytes` random bytes drawn from `seed`, as a zip.
std::string jarWithPayload(std::vector<jarEntry> entries, size_t bytes, uint64_t seed);

// A mod jar of about `bytes`: the descriptor for `label` and the random payload.
std::string jarOfSize(const std::string& label, size_t bytes, uint64_t seed);

}  // namespace ostrune::testing
