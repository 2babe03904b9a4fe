// Keeps an unexpected fault in a mode from ending the process abruptly: it is logged and turned
// into exit code 1, after every held resource has been released by unwinding.
#pragma once

#include <functional>

#include "updater/updater.h"

namespace ostrune {

// Runs `mode` and returns its exit code. An exception that escapes it is logged at "ERROR" as
// "panic: <what>" ("panic: unknown" when it is not a std::exception) and gives 1.
int guardFaults(updater& u, const std::function<int()>& mode);

// Calls `release` once when it goes out of scope, also while an exception unwinds, so that a
// writer lock is freed before the fault is logged.
class releaseOnExit {
 public:
  explicit releaseOnExit(std::function<void()> release) : release_(std::move(release)) {}
  releaseOnExit(const releaseOnExit&) = delete;
  releaseOnExit& operator=(const releaseOnExit&) = delete;
  ~releaseOnExit() { release_(); }

 private:
  std::function<void()> release_;
};

}  // namespace ostrune
