// One owner for a system handle, closed when the owner ends. `traits` names the handle's type
// (value), the value that holds nothing (none), which values are open (valid) and how to close.
#pragma once

#include <utility>

namespace ostrune {

template <class traits>
class scopedHandle {
 public:
  using value = typename traits::value;

  scopedHandle() = default;
  // Takes `v` over.
  explicit scopedHandle(value v) : v_(v) {}
  scopedHandle(scopedHandle&& o) noexcept : v_(std::exchange(o.v_, traits::none())) {}
  scopedHandle& operator=(scopedHandle&& o) noexcept {
    if (this != &o) {
      reset();
      v_ = std::exchange(o.v_, traits::none());
    }
    return *this;
  }
  ~scopedHandle() { reset(); }

  bool valid() const { return traits::valid(v_); }
  value get() const { return v_; }
  // Gives the handle up without closing it, for a holder that closes it itself to see the error.
  [[nodiscard]] value release() { return std::exchange(v_, traits::none()); }
  // Closes now, and a failed close is not reported: a holder that wrote through the handle and
  // must see that error closes it itself after release().
  void reset() {
    if (valid()) traits::close(v_);
    v_ = traits::none();
  }

 private:
  value v_ = traits::none();
};

}  // namespace ostrune
