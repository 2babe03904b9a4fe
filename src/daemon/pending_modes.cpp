// Placeholder until the background modes land: they end with a clear error.
#include "updater/updater.h"

namespace ostrune {

error updater::runDaemon() { return error::make("daemon mode is not built yet"); }

error updater::runAfterExit(int64_t) { return error::make("after-exit mode is not built yet"); }

}  // namespace ostrune
