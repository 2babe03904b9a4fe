#include <windows.h>

#include <algorithm>

#include "base/wake_event.h"

namespace ostrune {

// The system's own lock and condition variable: no kernel object, so a wait under Wine is a
// futex wait in the process, with no wineserver request.
struct wakeEvent::state {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE woken = CONDITION_VARIABLE_INIT;
  bool set = false;
};

wakeEvent::wakeEvent() : state_(std::make_unique<state>()) {}
wakeEvent::~wakeEvent() = default;

void wakeEvent::set() {
  AcquireSRWLockExclusive(&state_->lock);
  state_->set = true;
  ReleaseSRWLockExclusive(&state_->lock);
  WakeAllConditionVariable(&state_->woken);
}

bool wakeEvent::waitFor(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + d;
  AcquireSRWLockExclusive(&state_->lock);
  while (!state_->set) {
    const auto left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero()) break;
    // Rounded up, so that a wait never ends before its time; INFINITE is never asked for. A
    // wake-up early or for no reason only goes round again.
    const auto ms = ceil<milliseconds>(left).count();
    SleepConditionVariableSRW(&state_->woken, &state_->lock,
                              static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1)), 0);
  }
  const bool set = state_->set;
  ReleaseSRWLockExclusive(&state_->lock);
  return set;
}

}  // namespace ostrune
