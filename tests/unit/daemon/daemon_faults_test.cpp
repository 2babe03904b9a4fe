// A fault in one of the daemon's threads: caught there, and the daemon stops as it does when
// switched off, with the fault as its error.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "daemon/daemon.h"
#include "fixtures/daemon_fixture.h"
#include "fixtures/event_stream_server.h"
#include "platform/writer_lock.h"

namespace ostrune {
namespace {

using namespace std::chrono_literals;

// Real time, except that one call from a thread other than the one that made the clock throws,
// the first for which `at` holds: the clock is the one seam every daemon thread goes through.
class faultyClock : public clock {
 public:
  using trigger = std::function<bool(std::string_view call, std::chrono::nanoseconds d)>;
  explicit faultyClock(trigger at) : driver_(std::this_thread::get_id()), at_(std::move(at)) {}

  steadyTime now() const override { return clock::real().now(); }
  wallTime wallNow() const override {
    faultIf("wallNow", {});
    return clock::real().wallNow();
  }
  bool sleepFor(const cancelToken& cancel, std::chrono::nanoseconds d) const override {
    faultIf("sleepFor", d);
    return clock::real().sleepFor(cancel, d);
  }

 private:
  void faultIf(std::string_view call, std::chrono::nanoseconds d) const {
    if (std::this_thread::get_id() == driver_ || !at_(call, d) || thrown_.exchange(true)) return;
    throw std::runtime_error("clock fault");
  }

  const std::thread::id driver_;
  const trigger at_;
  mutable std::atomic<bool> thrown_{false};
};

TEST(DaemonFaults, AFaultInAThreadStopsTheDaemonCleanlyWithThatFaultAsItsError) {
  struct faultCase {
    const char* thread;
    faultyClock::trigger at;
  };
  // The supervisor runs on the test's thread and is never faulted; of the others, only the worker
  // writes the time (its pass's statuses), the heartbeat sleeps 2 s and the timer 10 minutes.
  const faultCase cases[] = {
      {"update worker", [](std::string_view call, auto) { return call == "wallNow"; }},
      {"heartbeat", [](std::string_view call, auto d) { return call == "sleepFor" && d <= 2s; }},
      {"fallback timer",
       [](std::string_view call, auto d) { return call == "sleepFor" && d > 2s; }},
  };
  for (const faultCase& c : cases) {
    testing::eventStreamServer server;
    server.script([](size_t) { return testing::opened(": open\n\n", true); });
    const faultyClock& clk = testing::keptForProcess<faultyClock>(c.at);
    testing::daemonFixture f(server.origin(), clk);

    const error err = runDaemon(f.u);
    EXPECT_EQ(err.message(), std::string("panic in ") + c.thread + ": clock fault");
    EXPECT_FALSE(std::filesystem::exists(f.paths().markerFile)) << c.thread;
    singleInstance again = acquireSingleInstance(f.paths().gameDir);
    EXPECT_FALSE(again.busy || again.err) << c.thread;
    again.release();
    // The fault is the daemon's error, which the caller logs; no line of an orderly stop.
    EXPECT_TRUE(f.logged("daemon stopped: ").empty()) << c.thread;
  }
}

}  // namespace
}  // namespace ostrune
