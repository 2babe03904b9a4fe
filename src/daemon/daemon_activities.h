// The parts of the running daemon: what its threads share, and the work of each thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/clock.h"
#include "daemon/spread_offer.h"
#include "daemon/trigger_queue.h"
#include "updater/settings.h"
#include "updater/updater.h"

namespace ostrune {

// The worker's passes as the stop sees them: once closed no pass begins, and the stop can wait
// for the one under way, so that its own clean-up (temporary files, the "ERROR" status) is done
// before the process ends.
class passGate {
 public:
  // Runs `pass` unless the gate is closed; false when it was.
  bool run(const std::function<void()>& pass);
  // Closes the gate and waits up to `limit` for a pass under way to end; false when one still runs.
  bool closeAndWait(std::chrono::nanoseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable ended_;
  bool closed_ = false;   // guarded by mu_
  bool running_ = false;  // guarded by mu_
};

// Why the daemon stops: `why` completes the log line "daemon stopped: <why>", or, for a fault
// that ended one of its threads, is the error the daemon returns.
struct stopCause {
  std::string why;
  bool fault = false;
};

// Shared by the daemon's threads, each holding it, so that it lives as long as the last of them.
struct daemonContext {
  explicit daemonContext(updater& owner) : u(owner) {}
  updater& u;  // lives until the process ends
  cancelToken cancel;
  triggerQueue queue;
  spreadOffer spread;
  passGate passes;

  // Records why the daemon stops and fires `cancel`. The first cause is kept, except that a
  // fault replaces a cause that is not one, so that a fault is never left unreported.
  void stopFor(stopCause cause);
  std::optional<stopCause> cause() const;

 private:
  mutable std::mutex causeMu_;
  std::optional<stopCause> cause_;  // guarded by causeMu_
};

// The cause when the supervisor's own check of the settings file finds background updating
// switched off.
stopCause switchedOff();
// The cause when another of the daemon's threads ("heartbeat", "update worker") finds it so,
// in words of its own, so that the supervisor's line keeps its one meaning.
stopCause switchedOffFoundBy(std::string_view thread);

// Runs the body of one of the daemon's threads; a fault that escapes it is kept as the daemon's
// stop cause, "panic in <thread>: <what>" ("unknown" when it is not a std::exception), so that
// the daemon stops cleanly and ends with an error instead of the process ending abruptly.
void guardThread(daemonContext& d, std::string_view thread, const std::function<void()>& body);

// True when the whole duration passed, false when `cancel` fired first. Zero or less returns true
// at once without looking at `cancel`.
bool sleepContext(const clock& clk, const cancelToken& cancel, std::chrono::nanoseconds d);

// The three thread entries; each runs under guardThread.
// Runs update passes, one reason at a time, until background updating is found switched off.
void updateWorker(std::shared_ptr<daemonContext> d);
// Offers "fallback timer" once every `period`, the first one period after start.
void fallbackTimer(std::shared_ptr<daemonContext> d, std::chrono::nanoseconds period);
// Every 2 seconds: keeps the marker fresh, reports game starts and stops, and stops the daemon
// when background updating is switched off.
void heartbeat(std::shared_ptr<daemonContext> d);
// Offers the passes of events that carry a spread, each after its random wait, until the daemon
// stops.
void spreadWaiter(std::shared_ptr<daemonContext> d);
// The event stream's callback: offers a pass for the three manifest event names, at once, or
// after a random part of the spread that the event's data carries.
void onEvent(daemonContext& d, const std::string& eventName, const std::string& data);

}  // namespace ostrune
