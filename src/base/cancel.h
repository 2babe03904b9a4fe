// A cancellation signal that fires once and stays fired. Waits end early when it fires, and
// subscribers (for example an HTTP transfer) are told at once so that they can abort.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace ostrune {

class cancelToken {
 public:
  cancelToken();
  cancelToken(const cancelToken&) = delete;
  cancelToken& operator=(const cancelToken&) = delete;

  // Fires the signal. Firing again does nothing.
  void fire() const;
  bool fired() const;

  // Waits up to `d`; true when the signal fired before `d` passed.
  bool waitFor(std::chrono::nanoseconds d) const;

  // Runs `fn` once when the signal fires (at once, on this thread, if it already has). The callback
  // runs on the firing thread and must not block. Destroying the subscription unregisters it; after
  // the destructor returns, `fn` is not running and will not run.
  class subscription {
   public:
    subscription() = default;
    subscription(subscription&&) noexcept;
    subscription& operator=(subscription&&) noexcept;
    ~subscription();

   private:
    friend class cancelToken;
    struct state;
    std::shared_ptr<state> state_;
    uint64_t id_ = 0;
  };
  [[nodiscard]] subscription onFire(std::function<void()> fn) const;

  // A signal that is never fired, for the modes that run a pass without cancellation.
  static const cancelToken& never();

 private:
  std::shared_ptr<subscription::state> state_;
};

}  // namespace ostrune
