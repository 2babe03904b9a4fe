#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/owned_handle_windows.h"
#include "base/wake_event.h"

namespace ostrune {

struct wakeEvent::state {
  ownedHandle event;
};

wakeEvent::wakeEvent() : state_(std::make_unique<state>()) {
  // Manual reset: once set, it stays set for every waiter to come.
  state_->event = ownedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!state_->event.valid()) {
    // Without it no wait could end early and no stop would take effect: nothing to run on.
    std::fprintf(stderr, "CreateEventW failed: error %lu\n", GetLastError());
    std::abort();
  }
}

wakeEvent::~wakeEvent() = default;

void wakeEvent::set() { SetEvent(state_->event.get()); }

bool wakeEvent::waitFor(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + d;
  for (;;) {
    const auto left = deadline - steady_clock::now();
    // Rounded up, so that a wait never ends before its time; INFINITE is never asked for.
    const auto ms = ceil<milliseconds>(std::max(left, steady_clock::duration::zero())).count();
    const DWORD slice = static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
    const DWORD r = WaitForSingleObject(state_->event.get(), slice);
    if (r == WAIT_OBJECT_0) return true;
    if (steady_clock::now() >= deadline) return false;
  }
}

}  // namespace ostrune
