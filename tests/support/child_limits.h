// Resource limits for a child process, set between fork and exec: an address-space limit makes a
// read without a bound fail for want of memory at once, as it would on a small machine.
#pragma once

#include <cstdint>

namespace ostrune::testing {

struct childLimits {
  uint64_t addressSpace = 0;  // RLIMIT_AS in bytes; 0 leaves it as it is
  // RLIMIT_STACK in bytes; 0 leaves it as it is. It is also the stack that each thread the child
  // starts reserves, so a stack larger than the address space makes every thread start fail.
  uint64_t stack = 0;
};

// Sets the limits in the calling process; only async-signal-safe calls, so a child may call it
// after fork. False when the system refused one.
bool applyChildLimits(const childLimits& limits);

// Why a child cannot run under an address-space limit in this build (a sanitizer's shadow memory
// needs terabytes of it), or nullptr when it can. Inline, so that it sees the caller's build.
inline const char* whyNoAddressSpaceLimit() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return "a sanitizer's shadow memory does not fit under an address-space limit";
#else
  return nullptr;
#endif
}

}  // namespace ostrune::testing
