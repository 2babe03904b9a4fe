// The reasons for update passes, waiting for the one worker: a single slot. An offer never
// blocks; when the slot is taken the offered reason is dropped, so a reason already waiting is
// never replaced and at most one pass waits while another runs.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace ostrune {

class triggerQueue {
 public:
  // Takes `reason` when the slot is free; otherwise drops it.
  void trigger(std::string reason) {
    {
      std::lock_guard lock(mu_);
      if (slot_) return;
      slot_ = std::move(reason);
    }
    ready_.notify_one();
  }

  // Waits until a reason is there and takes it out. Only the worker calls this.
  std::string take() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [this] { return slot_.has_value(); });
    std::string reason = std::move(*slot_);
    slot_.reset();
    return reason;
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::optional<std::string> slot_;  // guarded by mu_
};

}  // namespace ostrune
