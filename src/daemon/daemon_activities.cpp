#include "daemon/daemon_activities.h"

#include <exception>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "base/config.h"
#include "base/duration.h"
#include "base/fileio.h"
#include "base/text.h"
#include "platform/background_priority.h"
#include "protocol/event_spread.h"
#include "sync/update_pass.h"

namespace ostrune {
namespace {

using namespace std::chrono_literals;

// Calls `tick` every `period` on a fixed schedule, the first call one period from now, until
// `cancel` fires or `tick` returns false. Ticks missed by a slow tick are skipped.
void everyPeriod(const clock& clk, const cancelToken& cancel, std::chrono::nanoseconds period,
                 const std::function<bool()>& tick) {
  auto next = clk.now() + period;
  while (sleepContext(clk, cancel, next - clk.now()) && !cancel.fired()) {
    if (!tick()) return;
    next += period;
    if (const auto now = clk.now(); next <= now) next += period * ((now - next) / period + 1);
  }
}

}  // namespace

bool passGate::run(const std::function<void()>& pass) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    running_ = true;
  }
  struct endOfPass {
    passGate& gate;
    ~endOfPass() {
      std::lock_guard<std::mutex> lock(gate.mu_);
      gate.running_ = false;
      gate.ended_.notify_all();
    }
  } end{*this};
  pass();
  return true;
}

bool passGate::closeAndWait(std::chrono::nanoseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  closed_ = true;
  return ended_.wait_for(lock, limit, [this] { return !running_; });
}

void daemonContext::stopFor(stopCause c) {
  {
    std::lock_guard lock(causeMu_);
    if (!cause_ || (c.fault && !cause_->fault)) cause_ = std::move(c);
  }
  cancel.fire();
}

std::optional<stopCause> daemonContext::cause() const {
  std::lock_guard lock(causeMu_);
  return cause_;
}

stopCause switchedOff() { return {"background update disabled"}; }

stopCause switchedOffFoundBy(std::string_view thread) {
  return {fmt::format("the {} found background updating switched off", thread)};
}

void guardThread(daemonContext& d, std::string_view thread, const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    const char* what = currentFaultText();
    try {
      d.stopFor({fmt::format("panic in {}: {}", thread, what), true});
    } catch (...) {
      // No memory left even for the text: a short one needs none.
      d.stopFor({"panic", true});
    }
  }
}

bool sleepContext(const clock& clk, const cancelToken& cancel, std::chrono::nanoseconds d) {
  // Slices of a day at most, so that a wait of centuries cannot overflow a deadline.
  constexpr std::chrono::nanoseconds slice = 24h;
  for (; d > slice; d -= slice) {
    if (!clk.sleepFor(cancel, slice)) return false;
  }
  return clk.sleepFor(cancel, d);
}

void updateWorker(std::shared_ptr<daemonContext> d) {
  guardThread(*d, "update worker", [&d] {
    updater& u = d->u;
    // Passes hash and copy whole packs; the game comes first. A pass at normal priority still
    // does its work, so a refusal changes nothing else.
    (void)enterBackgroundPriority();
    for (;;) {
      const std::string reason = d->queue.take();
      const auto s = readSettings(u);
      if (!s) {
        u.logf("ERROR", "settings read failed: {}", s.error());
        continue;
      }
      if (!s->Enabled) {
        d->stopFor(switchedOffFoundBy("update worker"));
        return;
      }
      const bool ran = d->passes.run([&] {
        if (const error err = updateOnce(u, d->cancel, reason)) {
          u.logf("ERROR", "update failed ({}): {}", reason, err);
          u.writeStatus(config::kStateError, err.message());
        }
      });
      if (!ran) return;
    }
  });
}

void fallbackTimer(std::shared_ptr<daemonContext> d, std::chrono::nanoseconds period) {
  guardThread(*d, "fallback timer", [&d, period] {
    everyPeriod(d->u.clk(), d->cancel, period, [&d] {
      d->queue.trigger(std::string(config::kReasonFallbackTimer));
      return true;
    });
  });
}

void heartbeat(std::shared_ptr<daemonContext> d) {
  guardThread(*d, "heartbeat", [&d] {
    updater& u = d->u;
    std::string lastGameMarker;
    everyPeriod(u.clk(), d->cancel, 2s, [&] {
      if (!touchFile(u.paths.markerFile).ok()) {
        if (const error err = u.writeMarker()) u.logf("ERROR", "heartbeat: {}", err);
      }
      // One read of the game marker serves both its content and whether the game runs.
      const result<std::string> marker =
          readFileBounded(u.paths.gameMarker, config::kMaxGameSideFileBytes);
      std::string current = u.judgeGame(marker).running ? marker.value_or("") : std::string();
      if (current != lastGameMarker) {
        d->queue.trigger(std::string(config::kReasonLifecycle));
        lastGameMarker = std::move(current);
      }
      if (const auto s = readSettings(u); s && !s->Enabled) {
        d->stopFor(switchedOffFoundBy("heartbeat"));
        return false;
      }
      return true;
    });
  });
}

void spreadWaiter(std::shared_ptr<daemonContext> d) {
  guardThread(*d, "spread waiter", [&d] { d->spread.run(d->u.clk(), d->cancel, d->queue); });
}

void onEvent(daemonContext& d, const std::string& eventName, const std::string& data) {
  if (eventName != "manifest" && eventName != "manifest_updated" && eventName != "message") return;
  d.u.logf("INFO", "SSE event received: {} {}", eventName, compact(data, 200));
  std::string reason = std::string(config::kReasonEventPrefix) + eventName;
  if (const std::optional<std::chrono::seconds> spread = eventSpread(data)) {
    const std::chrono::milliseconds wait = spreadWait(*spread);
    if (d.spread.schedule(reason, wait)) {
      d.u.logf("INFO", "SSE event spread over {}: the pass starts in {}", formatDuration(*spread),
               formatDuration(wait));
    }
    return;
  }
  d.queue.trigger(std::move(reason));
}

}  // namespace ostrune
