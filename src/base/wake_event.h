// A flag that is set once and stays set, and that a thread can wait for with a time limit.
// Separate from the cancellation signal's bookkeeping because the cheapest wait differs by
// system: under Wine a condition variable of the C++ library's costs wineserver round trips at
// every wake-up, the system's own none, and the daemon's heartbeat wakes every two seconds for
// as long as it runs.
#pragma once

#include <chrono>
#include <memory>

namespace ostrune {

class wakeEvent {
 public:
  wakeEvent();
  ~wakeEvent();
  wakeEvent(const wakeEvent&) = delete;
  wakeEvent& operator=(const wakeEvent&) = delete;

  // Sets the flag and wakes every waiter. Setting it again does nothing.
  void set();
  // Waits up to `d` (at most a century); true when the flag was set before `d` passed.
  bool waitFor(std::chrono::nanoseconds d);

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace ostrune
