// The context of the running program: its paths, the shared HTTP client, the trust the build
// fixes, the clock, and the writers of the log, status and marker files with their locks. The pass
// operations are in sync/, the background modes in daemon/.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/error.h"
#include "build_settings.h"
#include "net/http_client.h"
#include "updater/app_paths.h"
#include "updater/settings.h"

namespace ostrune {

// What the build fixes: the pack server's origin and the pinned key. Tests inject their own; no
// setting or file of a running program can change them.
struct packTrust {
  std::string packServerOrigin = build::packServerOrigin;
  std::string pinnedPublicKey = build::pinnedPublicKey;
};

// "pack server=<origin>, key_id=<pinned key id>", "(none)" for what the build left unset: how the
// start lines and -version name the trust.
std::string describeTrust(const packTrust& trust);

// Whether the game counts as running and, when it does only because the marker leaves doubt, why.
struct gameJudgement {
  bool running = false;
  std::string doubt;  // empty when the marker was read and the answer is the process's own
};

class updater {
 public:
  updater(appPaths p, httpClient c, packTrust t = {}, const clock& clk = clock::real())
      : paths(std::move(p)), client(std::move(c)), trust(std::move(t)), clk_(clk) {
    client.sendNoticesTo([this](std::string_view line) { logLine("INFO", line); });
  }
  ~updater() { client.sendNoticesTo(nullptr); }
  updater(const updater&) = delete;
  updater& operator=(const updater&) = delete;

  const appPaths paths;
  const httpClient client;
  const packTrust trust;

  // Log, status and marker files.
  template <class... Args>
  void logf(std::string_view level, fmt::format_string<Args...> format, Args&&... args) {
    logLine(level, fmt::format(format, std::forward<Args>(args)...));
  }
  void logLine(std::string_view level, std::string_view message);
  void writeStatus(std::string_view state, std::string_view detail);
  void verifiedStatus(std::string_view state, std::string_view packVersion,
                      std::string_view message, const std::vector<std::string>& details);
  error writeMarker();

  // Game and process liveness.
  gameJudgement judgeGame();
  // The same from a read of the game marker that the caller has made already.
  gameJudgement judgeGame(const result<std::string>& marker) const;
  bool isGameRunning() { return judgeGame().running; }

  const clock& clk() const { return clk_; }

  // One pass at a time: held by the pass operation (sync/update_pass.h) from start to end, and
  // taken before the log or status lock.
  [[nodiscard]] std::unique_lock<std::mutex> holdPass() { return std::unique_lock(passMu_); }

 private:
  const clock& clk_;
  std::mutex logMu_;     // one append to the log file at a time
  std::mutex statusMu_;  // one rewrite of the status file at a time
  std::mutex passMu_;    // the mods folder, the stored manifest and the verified status of a pass
};

// The settings file of `u`, read afresh, with the URLs of the pack server that `u` trusts.
result<settings> readSettings(const updater& u);

}  // namespace ostrune
