#include "base/clock.h"

namespace ostrune {

clock::steadyTime clock::now() const { return std::chrono::steady_clock::now(); }

wallTime clock::wallNow() const { return std::chrono::system_clock::now(); }

bool clock::sleepFor(const cancelToken& cancel, std::chrono::nanoseconds d) const {
  if (d <= std::chrono::nanoseconds::zero()) return true;
  return !cancel.waitFor(d);
}

const clock& clock::real() {
  static const clock c;
  return c;
}

}  // namespace ostrune
