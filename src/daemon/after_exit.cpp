// The mode that waits for the game to end and then applies the prepared update, or leaves it to a
// running daemon.
#include "daemon/after_exit.h"

#include <chrono>

#include "base/config.h"
#include "daemon/daemon_activities.h"
#include "platform/platform.h"
#include "platform/writer_lock.h"
#include "sync/update_pass.h"

namespace ostrune {
namespace {

using namespace std::chrono_literals;

constexpr auto gameExitLimit = 24h;
constexpr auto probePeriod = 500ms;
constexpr auto settlePause = 1200ms;
constexpr auto writerLimit = 10min;
constexpr auto busyRetryPause = 1s;

// One pass while the caller holds the writer lock. The settings are read only for their error: the
// pass runs also when background updating is off.
error passUnderLock(updater& u) {
  if (const auto s = readSettings(u); !s) return s.error();
  return updateOnce(u, cancelToken::never(), config::kReasonAfterExit);
}

}  // namespace

error runAfterExit(updater& u, int64_t pid) {
  const cancelToken& never = cancelToken::never();
  const auto gameDeadline = u.clk().now() + gameExitLimit;
  while (u.clk().now() < gameDeadline && processAlive(pid)) u.clk().sleepFor(never, probePeriod);
  if (processAlive(pid)) return error::make("Minecraft did not exit");
  u.clk().sleepFor(never, settlePause);

  const auto writerDeadline = u.clk().now() + writerLimit;
  while (u.clk().now() < writerDeadline) {
    singleInstance lock = acquireSingleInstance(u.paths.gameDir);
    if (lock.err) return lock.err;
    if (!lock.busy) return passUnderLock(u);  // released on the way out
    // Another writer holds the lock: a daemon applies the update itself when updating is on.
    const auto s = readSettings(u);
    if (!s) return s.error();
    if (s->Enabled) return {};
    u.clk().sleepFor(never, busyRetryPause);
  }
  return error::make("update writer still busy after exit");
}

}  // namespace ostrune
