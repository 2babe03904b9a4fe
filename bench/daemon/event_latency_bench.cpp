// From the moment a manifest_updated event is written to the open stream to the moment its pass
// asks the server for the manifest (the pass's first request, after its CHECKING status): an
// upper bound on the time from an event's arrival to the start of its pass. Goal: under 20 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/config.h"
#include "base/fileio.h"
#include "daemon/daemon.h"
#include "fixtures/event_stream_server.h"
#include "support/test_support.h"
#include "updater/app_paths.h"
#include "updater/settings.h"
#include "updater/updater.h"

namespace ostrune {
namespace {

using steady = std::chrono::steady_clock;

// The manifest requests as they arrive, one at a time.
class arrivals {
 public:
  void note() {
    {
      std::lock_guard lock(mu_);
      last_ = steady::now();
      ++count_;
    }
    cv_.notify_all();
  }
  // The arrival time of request number `n` (from 1).
  steady::time_point waitFor(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ >= n; });
    return last_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t count_ = 0;
  steady::time_point last_;
};

void EventToPassStart(benchmark::State& state) {
  testing::eventStreamServer server;
  arrivals manifests;
  server.beforeAnswer(std::string(config::kManifestPath), [&] { manifests.note(); });
  server.script([](size_t) { return testing::opened({}, true); });

  testing::tempDir dir;
  appPaths paths = buildPaths(dir.path(), "", "");
  if (const error made = createDirectories(paths.dataDir); !made.ok()) {
    state.SkipWithError(made.message().c_str());
    return;
  }
  // The daemon's worker is never joined; the updater it uses lives on with the process.
  auto* u = new updater(paths, httpClient(), packTrust{server.origin(), ""});
  auto daemon = std::async(std::launch::async, [u] { return runDaemon(*u); });

  manifests.waitFor(1);  // the pass at start
  size_t passes = 1;
  std::vector<double> samples;
  for (auto _ : state) {
    // Let the previous pass end first, so that the event does not wait for the worker.
    { const auto idle = u->holdPass(); }
    const auto sent = steady::now();
    server.push("event: manifest_updated\ndata: {\"revision\": 1065}\n\n");
    const auto started = manifests.waitFor(++passes);
    const double seconds = std::chrono::duration<double>(started - sent).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1e3);
  }
  std::sort(samples.begin(), samples.end());
  state.counters["p50_ms"] = samples[samples.size() / 2];
  state.counters["p99_ms"] = samples[samples.size() * 99 / 100];
  state.counters["max_ms"] = samples.back();
  testing::writeFile(paths.settingsFile, "background.enabled=false\n");
  daemon.wait();
}
BENCHMARK(EventToPassStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace ostrune
