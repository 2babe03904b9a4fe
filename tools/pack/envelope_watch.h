// Notices when the served envelope file changes, by polling its identity, size and modification
// time, and lets any number of waiters learn of each change.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ostrune::pack {

class envelopeWatch {
 public:
  struct change {
    uint64_t generation = 0;
    std::string label;  // the manifest's version, or the envelope's SHA-256 when it has none
  };

  // Starts polling; the file as found now (or its absence) is the starting point.
  envelopeWatch(std::string path, std::chrono::milliseconds pollInterval);
  ~envelopeWatch();
  envelopeWatch(const envelopeWatch&) = delete;
  envelopeWatch& operator=(const envelopeWatch&) = delete;

  uint64_t generation() const;
  // The latest change after generation `seen`, waiting up to `timeout` for one. Nothing on
  // time-out or once stopped.
  std::optional<change> waitAfter(uint64_t seen, std::chrono::milliseconds timeout) const;
  // Ends the polling and wakes every waiter.
  void stop();
  bool stopped() const;

 private:
  // `last` is the file's fingerprint when the watch began.
  void poll(std::string last);

  const std::string path_;
  const std::chrono::milliseconds interval_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;  // guarded by mu_
  change latest_;          // guarded by mu_
  std::thread poller_;
};

}  // namespace ostrune::pack
