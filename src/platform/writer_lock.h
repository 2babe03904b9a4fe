// The single-instance writer lock: one writer per game directory, across processes. It has two
// layers tied to the directory's key: a name that exists while a holder lives (a named mutex on
// Windows, an abstract Unix socket on Linux) and a lock file held open without sharing.
// writer_lock_windows.cpp is the real Win32 code; writer_lock_posix.cpp has the same observable
// behaviour on Linux; writer_lock.cpp is what the two share.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace ostrune {

// The lock key of a game directory: links resolved (the path as given when that fails), cleaned,
// lower-cased, SHA-1 of the UTF-8; the first 8 bytes as 16 lower-case hex digits.
std::string lockKeyFor(const std::string& gameDir);
// The key of a text that is already resolved and cleaned.
std::string lockKeyOfText(std::string_view resolvedDir);

// What a platform's writer lock holds open while it is obtained; freeing it releases the lock.
struct lockHandles {
  virtual ~lockHandles() = default;
};

// One of three outcomes: obtained (busy false, no error), busy (busy true), failed (err set). An
// obtained lock is held until release() or the end of its one holder, also while an exception
// unwinds; a moved-from holder holds nothing.
class singleInstance {
 public:
  singleInstance() = default;
  explicit singleInstance(std::unique_ptr<lockHandles> held) : held_(std::move(held)) {}
  singleInstance(singleInstance&&) noexcept = default;
  singleInstance& operator=(singleInstance&&) noexcept = default;

  // Releases the lock now; later calls do nothing, so a handle number that the system has reused
  // since is never closed by mistake.
  void release() { held_.reset(); }

  bool busy = false;
  error err;

 private:
  std::unique_ptr<lockHandles> held_;
};
singleInstance acquireSingleInstance(const std::string& gameDir);

// The platform's name of the key's lock: it exists while a holder of the key lives.
std::string writerLockName(std::string_view key);

// What both implementations share.

// The game directory with its links resolved, or as given when resolving fails.
std::string linksResolvedOrGiven(const std::string& gameDir);

// `<resolvedGameDir>/ostrune-background-updater/native-writer.lock`.
std::string writerLockFile(const std::string& resolvedGameDir);

// Obtained: holds `held` until the lock is released.
singleInstance obtainedOutcome(std::unique_ptr<lockHandles> held);
singleInstance busyOutcome();
singleInstance failedOutcome(error err);

}  // namespace ostrune
