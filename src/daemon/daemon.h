// The long-running background mode.
#pragma once

#include "base/error.h"
#include "updater/updater.h"

namespace ostrune {

// Runs until background updating is switched off or a request from outside asks it to stop
// (each logged as "daemon stopped: <why>"); returns at once when it is off already or another
// writer holds the lock. An error only from start-up, or when a fault ended one of its threads
// ("panic in <thread>: <what>"); the daemon has stopped cleanly either way.
error runDaemon(updater& u);

}  // namespace ostrune
