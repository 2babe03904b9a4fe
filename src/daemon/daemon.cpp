// The long-running mode: holds the writer lock and the marker, runs passes on start, on the
// fallback timer, on game starts and stops and on stream events, and stops when background
// updating is switched off, when asked to from outside, or when one of its threads fails.
#include "daemon/daemon.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "base/config.h"
#include "base/duration.h"
#include "base/fileio.h"
#include "daemon/daemon_activities.h"
#include "daemon/event_stream.h"
#include "platform/platform.h"
#include "platform/writer_lock.h"
#include "platform/stop_request.h"

namespace ostrune {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds firstReconnectDelay = 2s;
constexpr std::chrono::nanoseconds maxReconnectDelay = 60s;
constexpr std::chrono::nanoseconds firstRateLimitDelay = 5min;
constexpr std::chrono::nanoseconds maxRateLimitDelay = 30min;

// A pass cut short by the signal ends within moments; this only bounds a pass stuck elsewhere.
constexpr std::chrono::nanoseconds maxPassStopWait = 5s;

// The way out of a started daemon, whatever the way: fire the signal, wait (bounded) for a pass
// under way to end, so that its temporary files are gone and its error recorded before the
// process ends; let the timer and the heartbeat end (their waits end with the signal, and a tick
// under way must not write the marker again after it is gone), remove the marker, release the
// writer lock, and say why the daemon stopped. Only then does the listener for stop requests end,
// since the end of a session waits for it. The worker's wait for the next reason does not end
// with the signal, so the worker itself is left behind.
class daemonStop {
 public:
  daemonStop(updater& u, singleInstance lock)
      : context(std::make_shared<daemonContext>(u)), u_(u), lock_(std::move(lock)) {}
  daemonStop(const daemonStop&) = delete;
  daemonStop& operator=(const daemonStop&) = delete;
  // The way out of a fault on the supervisor's own thread, which the caller reports.
  ~daemonStop() { (void)finish(); }

  // Stops and returns the daemon's outcome: the fault that ended one of its threads, or no error
  // after the line "daemon stopped: <why>". Later calls do nothing.
  error finish() {
    if (finished_) return {};
    finished_ = true;
    context->cancel.fire();
    (void)context->passes.closeAndWait(maxPassStopWait);
    for (std::thread* t : {&heartbeatThread, &timerThread}) {
      if (t->joinable()) t->join();
    }
    // On the way out there is no one left to tell; a marker left behind only looks stale.
    if (markerWritten) (void)removeFile(u_.paths.markerFile);
    lock_.release();
    error outcome;
    if (const std::optional<stopCause> cause = context->cause(); cause && cause->fault) {
      outcome = error::make(cause->why);
    } else if (cause && std::uncaught_exceptions() == 0) {
      u_.logf("INFO", "daemon stopped: {}", cause->why);
    }
    listener.reset();
    return outcome;
  }

  const std::shared_ptr<daemonContext> context;
  std::unique_ptr<stopListener> listener;
  bool markerWritten = false;
  std::thread timerThread;
  std::thread heartbeatThread;

 private:
  updater& u_;
  singleInstance lock_;
  bool finished_ = false;
};

// Connects, reads until the stream ends, and waits before the next try: the reconnect delay
// doubles from 2 s up to 60 s after each failure, the rate-limit delay from 5 up to 30 minutes
// after each HTTP 429; a stream that opened resets both.
void eventStreamLoop(daemonContext& d) {
  updater& u = d.u;
  auto reconnectDelay = firstReconnectDelay;
  auto rateLimitDelay = firstRateLimitDelay;
  const eventCallback handler = [&d](const std::string& name, const std::string& data) {
    onEvent(d, name, data);
  };
  while (!d.cancel.fired()) {
    const auto s = readSettings(u);
    if (!s) {
      u.logf("ERROR", "settings read failed: {}", s.error());
      if (!sleepContext(u.clk(), d.cancel, reconnectDelay)) return;
      reconnectDelay = std::min(reconnectDelay * 2, maxReconnectDelay);
      continue;
    }
    if (!s->Enabled) {
      d.stopFor(switchedOff());
      return;
    }
    u.writeStatus(config::kStateConnecting, s->EventsURL);
    const auto [connected, err] = listenSSE(u, d.cancel, s->EventsURL, handler);
    if (d.cancel.fired()) return;
    if (connected) {
      rateLimitDelay = firstRateLimitDelay;
      reconnectDelay = firstReconnectDelay;
    }
    std::chrono::nanoseconds wait;
    if (const error* refusal = err.find(errorKind::httpStatus);
        refusal && refusal->statusCode() == 429) {
      wait = std::max(rateLimitDelay, refusal->retryAfter());
      const std::string waitText = formatDuration(wait);
      u.writeStatus(config::kStateRateLimited, fmt::format("HTTP 429; retry in {}", waitText));
      u.logf("ERROR",
             "SSE rate limited: HTTP 429; retry in {} (fallback manifest timer remains active)",
             waitText);
      rateLimitDelay = std::min(rateLimitDelay * 2, maxRateLimitDelay);
    } else {
      wait = reconnectDelay;
      u.logf("ERROR", "SSE disconnected: {}; reconnect in {}", err, formatDuration(wait));
      reconnectDelay = std::min(reconnectDelay * 2, maxReconnectDelay);
    }
    if (!sleepContext(u.clk(), d.cancel, wait)) return;
  }
}

}  // namespace

error runDaemon(updater& u) {
  const auto s = readSettings(u);
  if (!s) return s.error();
  if (!s->Enabled) {
    u.logf("INFO", "daemon not started: background update disabled");
    return {};
  }
  singleInstance lock = acquireSingleInstance(u.paths.gameDir);
  if (lock.err) return lock.err;
  if (lock.busy) {
    u.logf("INFO", "daemon already running");
    return {};
  }
  daemonStop stop(u, std::move(lock));
  if (error err = u.writeMarker()) return err;
  stop.markerWritten = true;
  u.writeStatus(config::kStateDaemonStarted, "waiting for manifest notifications");
  u.logf("INFO", "native background updater started, PID={}, version={}", currentProcessId(),
         config::kVersion);
  u.logf("INFO", "daemon uses {}", describeTrust(u.trust));
  u.logf("INFO", "proxy: {}", u.client.proxyDescription());
  // Only now, and without waiting for it: a request from outside (shutdown, logoff, a signal)
  // then ends the daemon the same way as switching it off. Without the listener it still runs.
  stop.listener = stopListener::start(
      [context = stop.context](std::string_view request) {
        context->stopFor({fmt::format("{} received", request)});
      },
      [&u](const error& e) { u.logf("ERROR", "stop requests: {}", e); });

  std::thread(updateWorker, stop.context).detach();
  std::thread(spreadWaiter, stop.context).detach();
  stop.context->queue.trigger(std::string(config::kReasonDaemonStart));
  stop.timerThread = std::thread(fallbackTimer, stop.context, s->Interval);
  stop.heartbeatThread = std::thread(heartbeat, stop.context);
  eventStreamLoop(*stop.context);
  return stop.finish();
}

}  // namespace ostrune
