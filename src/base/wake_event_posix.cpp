#include <condition_variable>
#include <mutex>

#include "base/wake_event.h"

namespace ostrune {

struct wakeEvent::state {
  std::mutex mu;
  std::condition_variable cv;
  bool set = false;
};

wakeEvent::wakeEvent() : state_(std::make_unique<state>()) {}
wakeEvent::~wakeEvent() = default;

void wakeEvent::set() {
  {
    std::lock_guard lock(state_->mu);
    state_->set = true;
  }
  state_->cv.notify_all();
}

bool wakeEvent::waitFor(std::chrono::nanoseconds d) {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, d, [&] { return state_->set; });
}

}  // namespace ostrune
