#include "support/child_limits.h"

#include <sys/resource.h>

namespace ostrune::testing {
namespace {

bool setLimit(int resource, uint64_t value) {
  if (value == 0) return true;
  const rlimit l{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  return ::setrlimit(resource, &l) == 0;
}

}  // namespace

bool applyChildLimits(const childLimits& limits) {
  return setLimit(RLIMIT_STACK, limits.stack) && setLimit(RLIMIT_AS, limits.addressSpace);
}

}  // namespace ostrune::testing
