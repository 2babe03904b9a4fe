// Passes announced by an event that carries a spread, each offered after a random wait, so that a
// whole fleet does not fetch the envelope in the same second. The wait runs on a thread of its
// own, so that the event stream goes on being read meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "base/clock.h"
#include "daemon/trigger_queue.h"

namespace ostrune {

// A random wait in [0, spread), in whole milliseconds.
std::chrono::milliseconds spreadWait(std::chrono::seconds spread);

// One wait at a time: an event that arrives while another one's wait runs is dropped, as the
// queue drops a reason while its slot is taken.
class spreadOffer {
 public:
  // Offers `reason` once `wait` has passed; false (and nothing scheduled) when a wait runs.
  bool schedule(std::string reason, std::chrono::nanoseconds wait);

  // The waiting thread's body: offers each scheduled reason to `queue` after its wait, until
  // `cancel` fires; a wait under way then ends without its offer.
  void run(const clock& clk, const cancelToken& cancel, triggerQueue& queue);

 private:
  struct pending {
    std::string reason;
    std::chrono::nanoseconds wait;
  };
  std::mutex mu_;
  std::condition_variable scheduled_;
  std::optional<pending> pending_;  // guarded by mu_; set until its offer is made
};

}  // namespace ostrune
