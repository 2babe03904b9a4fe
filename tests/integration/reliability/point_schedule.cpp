#include "point_schedule.h"

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <random>
#include <thread>

namespace ostrune::testing {

int64_t envNumber(const char* name, int64_t otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoll(v, nullptr, 10) : otherwise;
}

std::string phaseOf(const tracedCall& c) {
  const std::string& call = c.name;
  const std::string& path = c.subject;
  const auto to = path.rfind(" -> ");
  const std::string target = to == std::string::npos ? path : path.substr(to + 4);
  const bool renames = call.starts_with("rename");
  if (call == "recvfrom" || call == "recvmsg") return "download: network read";
  if (path.ends_with(".part")) return "download: temporary file";
  if (renames && target.ends_with(".ostrune-v2-ready")) return "download: rename to ready file";
  if (renames && target.ends_with(".jar")) return "apply: rename into place";
  if (call.starts_with("unlink") && path.ends_with(".jar")) return "apply: deletion";
  if (path.ends_with(".jar") || path.ends_with(".ostrune-v2-ready")) {
    return "file checks (hashing, zip)";
  }
  if (target.ends_with("verified-status.properties")) return "verified status: rename";
  if (target.ends_with("verified-manifest-v2.json")) return "stored manifest: rename";
  if (path.find("/.verified-") != std::string::npos) return "status or manifest: temporary file";
  if (path.ends_with("background-status.properties")) return "background status write";
  if (path.ends_with("background-updater.log")) return "log write";
  if (path.ends_with("game-running.pid")) return "game marker read";
  return "other calls (polls, reads, ...)";
}

std::map<std::string, std::vector<tracedCall>> callsByPhase(const std::vector<tracedCall>& calls) {
  std::map<std::string, std::vector<tracedCall>> phases;
  for (const tracedCall& c : calls) phases[phaseOf(c)].push_back(c);
  return phases;
}

std::vector<tracePoint> spreadOverPhases(
    const std::map<std::string, std::vector<tracedCall>>& phases, size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<tracePoint> points;
  for (size_t i = 0; i < count && !phases.empty(); ++i) {
    auto phase = phases.begin();
    std::advance(phase, static_cast<std::ptrdiff_t>(i % phases.size()));
    const std::vector<tracedCall>& calls = phase->second;
    const tracedCall& c = calls[std::uniform_int_distribution<size_t>(0, calls.size() - 1)(rng)];
    points.push_back({c.kind, c.occurrence, (rng() & 1) == 1});
  }
  return points;
}

void runSpread(size_t count, int64_t workers, const std::function<void(size_t, int64_t)>& run) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (int64_t w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      for (size_t i; (i = next++) < count;) run(i, w);
    });
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace ostrune::testing
