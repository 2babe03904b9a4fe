// The most memory this process has held at once so far, for tests that bound what a body costs.
#pragma once

#include <cstdint>

namespace ostrune::testing {

// Peak resident set (POSIX) or peak working set (Windows) in bytes.
uint64_t peakMemoryBytes();

}  // namespace ostrune::testing
