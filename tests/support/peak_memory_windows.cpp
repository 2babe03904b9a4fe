#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include "support/peak_memory.h"

namespace ostrune::testing {

uint64_t peakMemoryBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
}

}  // namespace ostrune::testing
