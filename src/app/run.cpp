// Startup and dispatch: flags, launch paths, the data directory, then exactly one mode.
#include "app/run.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/console.h"
#include "app/fault_guard.h"
#include "app/flags.h"
#include "app/run_mode.h"
#include "base/config.h"
#include "base/fileio.h"
#include "base/path.h"
#include "daemon/after_exit.h"
#include "daemon/daemon.h"
#include "net/http_client.h"
#include "platform/writer_lock.h"
#include "sync/update_pass.h"
#include "updater/app_paths.h"
#include "updater/launch_paths.h"
#include "updater/startup_error.h"
#include "updater/settings.h"
#include "updater/updater.h"

namespace ostrune {
namespace {

using config::kExitBusy;
using config::kExitFailed;
using config::kExitOK;
using config::kExitUsage;

// The first line of a manual run or an after-exit run: which build runs, and what it trusts.
void logStart(updater& u, std::string_view what) {
  u.logf("INFO", "{}, version={}, {}", what, config::kVersion, describeTrust(u.trust));
}

// One update pass under the writer lock; the settings are read (an unreadable file stops the
// run before the lock is taken) but no setting changes what the pass does.
int manualRun(updater& u) {
  if (result<settings> s = readSettings(u); !s) {
    u.logf("ERROR", "settings read failed: {}", s.error());
    return kExitFailed;
  }
  singleInstance lock = acquireSingleInstance(u.paths.gameDir);
  if (lock.err) {
    u.logf("ERROR", "lock: {}", lock.err);
    return kExitFailed;
  }
  if (lock.busy) return kExitBusy;
  logStart(u, "manual run started");
  // Held until this returns, also while a fault unwinds, so that it is free before the fault is
  // logged.
  if (error e = updateOnce(u, cancelToken::never(), config::kReasonManualRun)) {
    u.logf("ERROR", "manifest check failed: {}", e);
    return kExitFailed;
  }
  return kExitOK;
}

int runChosenMode(updater& u, const commandLine& cl) {
  switch (chooseMode(cl)) {
    case runMode::afterExit:
      logStart(u, fmt::format("after-exit mode started, game PID={}", cl.afterExit));
      if (error e = runAfterExit(u, cl.afterExit)) {
        u.logf("ERROR", "after-exit failed: {}", e);
        return kExitFailed;
      }
      return kExitOK;
    case runMode::daemon:
      if (error e = runDaemon(u)) {
        u.logf("ERROR", "daemon stopped with error: {}", e);
        return kExitFailed;
      }
      return kExitOK;
    case runMode::manual:
      return manualRun(u);
  }
  return kExitFailed;
}

// The one updater of the process, with the shared HTTP client. It is never destroyed: a daemon
// worker that is not waited for may still be finishing a cancelled pass with it when run returns.
// The static pointer keeps it reachable to the leak checker of the sanitizer builds, which would
// otherwise report the intended leak at exit and fail the run.
updater& processUpdater(appPaths paths) {
  static updater* instance = nullptr;
  instance = new updater(std::move(paths), httpClient());
  return *instance;
}

// Everything of run; the part before the data directory exists is guarded by run itself.
int startAndRun(int argc, char** argv) {
  const std::string program = argc > 0 ? basePath(argv[0]) : "ostrune-updater";
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const parsedCommandLine parsed = parseCommandLine(args);
  switch (parsed.outcome) {
    case parseOutcome::help:
      showText(userStream::error, usageText(program));
      return kExitOK;
    case parseOutcome::error:
      showText(userStream::error, fmt::format("{}\n{}", parsed.message, usageText(program)));
      return kExitUsage;
    case parseOutcome::ok:
      break;
  }
  const commandLine& cl = parsed.values;
  // Needs no game directory and writes no file: it says what this build is and trusts.
  if (cl.version) {
    showText(userStream::output,
             fmt::format("ostrune-updater {}\n{}\n", config::kVersion, describeTrust(packTrust{})));
    return kExitOK;
  }

  result<launchPaths> launch = resolveLaunchPaths(cl.gameDir, cl.ownJar, cl.runtimeJar);
  if (!launch) {
    writeEarlyStartupError(launch.error());
    return kExitUsage;
  }
  updater& u = processUpdater(buildPaths(launch->gameDir, launch->ownJar, launch->runtimeJar));
  // Before this directory exists there is nowhere to report, so a failure here says nothing.
  if (!createDirectories(u.paths.dataDir, 0755).ok()) return kExitUsage;

  return guardFaults(u, [&] { return runChosenMode(u, cl); });
}

}  // namespace

int run(int argc, char** argv) {
  return guardStartup([&] { return startAndRun(argc, argv); });
}

}  // namespace ostrune
