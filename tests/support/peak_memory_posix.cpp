#include <sys/resource.h>

#include "support/peak_memory.h"

namespace ostrune::testing {

uint64_t peakMemoryBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // Linux counts in KiB
}

}  // namespace ostrune::testing
