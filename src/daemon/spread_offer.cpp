#include "daemon/spread_offer.h"

#include <random>

#include "daemon/daemon_activities.h"

namespace ostrune {

std::chrono::milliseconds spreadWait(std::chrono::seconds spread) {
  const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(spread).count();
  if (span <= 0) return std::chrono::milliseconds(0);
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::chrono::milliseconds(
      std::uniform_int_distribution<std::chrono::milliseconds::rep>(0, span - 1)(rng));
}

bool spreadOffer::schedule(std::string reason, std::chrono::nanoseconds wait) {
  {
    std::lock_guard lock(mu_);
    if (pending_) return false;
    pending_ = pending{std::move(reason), wait};
  }
  scheduled_.notify_one();
  return true;
}

void spreadOffer::run(const clock& clk, const cancelToken& cancel, triggerQueue& queue) {
  const cancelToken::subscription wake = cancel.onFire([this] {
    std::lock_guard lock(mu_);
    scheduled_.notify_all();
  });
  for (;;) {
    std::unique_lock lock(mu_);
    scheduled_.wait(lock, [&] { return pending_.has_value() || cancel.fired(); });
    if (cancel.fired()) return;
    const pending next = *pending_;
    lock.unlock();
    if (!sleepContext(clk, cancel, next.wait)) return;
    queue.trigger(next.reason);
    lock.lock();
    pending_.reset();
  }
}

}  // namespace ostrune
