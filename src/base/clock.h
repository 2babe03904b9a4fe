// Time and waiting behind one seam, so that tests can run hours of back-off in milliseconds.
#pragma once

#include <chrono>

#include "base/cancel.h"
#include "base/timefmt.h"

namespace ostrune {

class clock {
 public:
  using steadyTime = std::chrono::steady_clock::time_point;

  virtual ~clock() = default;
  // Monotonic time: changes of the wall clock do not move it.
  virtual steadyTime now() const;
  virtual wallTime wallNow() const;
  // Waits for `d` or until `cancel` fires; true when the whole duration passed. A duration of zero
  // or less returns true at once without looking at `cancel`.
  virtual bool sleepFor(const cancelToken& cancel, std::chrono::nanoseconds d) const;

  static const clock& real();
};

}  // namespace ostrune
