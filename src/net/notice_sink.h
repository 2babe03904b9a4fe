// Where an HTTP client's own support lines go (the log, at level INFO): nowhere until one is set.
#pragma once

#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

namespace ostrune {

class noticeSink {
 public:
  void set(std::function<void(std::string_view)> fn) {
    std::lock_guard lock(mu_);
    fn_ = std::move(fn);
  }
  // Told under the lock, so that once `set` has replaced the receiver the old one is not running.
  void tell(std::string_view line) const {
    std::lock_guard lock(mu_);
    if (fn_) fn_(line);
  }

 private:
  mutable std::mutex mu_;
  std::function<void(std::string_view)> fn_;  // guarded by mu_
};

}  // namespace ostrune
