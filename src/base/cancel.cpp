#include "base/cancel.h"

#include "base/wake_event.h"

namespace ostrune {

struct cancelToken::subscription::state {
  mutable std::mutex mu;
  wakeEvent woken;        // set when the signal fires; what waits wait on
  std::mutex callbackMu;  // held while callbacks run, so unsubscribe can wait for them
  bool fired = false;
  uint64_t nextId = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
};

cancelToken::cancelToken() : state_(std::make_shared<subscription::state>()) {}

void cancelToken::fire() const {
  std::map<uint64_t, std::function<void()>> callbacks;
  std::lock_guard callbackLock(state_->callbackMu);
  {
    std::lock_guard lock(state_->mu);
    if (state_->fired) return;
    state_->fired = true;
    callbacks.swap(state_->callbacks);
  }
  state_->woken.set();
  for (auto& [id, fn] : callbacks) fn();
}

bool cancelToken::fired() const {
  std::lock_guard lock(state_->mu);
  return state_->fired;
}

bool cancelToken::waitFor(std::chrono::nanoseconds d) const {
  // The wait's deadline is now + d on the steady clock; a century keeps that sum from overflowing
  // while still being "for ever" for every caller.
  constexpr auto kLongest = std::chrono::hours(24 * 365 * 100);
  if (d > kLongest) d = kLongest;
  return state_->woken.waitFor(d);
}

cancelToken::subscription cancelToken::onFire(std::function<void()> fn) const {
  subscription s;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->fired) {
      s.state_ = state_;
      s.id_ = state_->nextId++;
      state_->callbacks.emplace(s.id_, std::move(fn));
      return s;
    }
  }
  fn();
  return s;
}

cancelToken::subscription::subscription(subscription&& o) noexcept
    : state_(std::move(o.state_)), id_(o.id_) {
  o.id_ = 0;
}

cancelToken::subscription& cancelToken::subscription::operator=(subscription&& o) noexcept {
  if (this != &o) {
    subscription old(std::move(*this));
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

cancelToken::subscription::~subscription() {
  if (!state_) return;
  bool erased;
  {
    std::lock_guard lock(state_->mu);
    erased = state_->callbacks.erase(id_) > 0;
  }
  // Not erased means fire() took it: wait until the callbacks have finished running.
  if (!erased) std::lock_guard wait(state_->callbackMu);
}

const cancelToken& cancelToken::never() {
  static const cancelToken* token = new cancelToken();
  return *token;
}

}  // namespace ostrune
