// One publisher at a time: publish and prune hold an exclusive lock on the pack folder for their
// whole run, so that two of them never weigh their revisions against the same envelope.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace ostrune::pack {

inline constexpr std::string_view kLockName = ".ostrune-pack.lock";
inline constexpr std::chrono::seconds kDefaultLockWait{30};

class packLock {
 public:
  // Locks PACKDIR/.ostrune-pack.lock (created when missing; the folder must exist), waiting up to
  // `wait` for another holder to let go, then refusing and naming the holder's pid when the file
  // says it. The lock ends with the holder's process too, however that ends.
  static result<packLock> acquire(const std::string& packDir, std::chrono::milliseconds wait);
  packLock(packLock&& other) noexcept;
  packLock& operator=(packLock&&) = delete;
  packLock(const packLock&) = delete;
  ~packLock();

 private:
  explicit packLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace ostrune::pack
