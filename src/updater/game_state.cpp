#include "base/config.h"
#include "base/fileio.h"
#include "base/text.h"
#include "platform/platform.h"
#include "updater/updater.h"

namespace ostrune {

// Whenever the marker leaves doubt, the game counts as running: nothing in the mods folder may
// change under a running game.
bool updater::isGameRunning() {
  const auto marker = readFileBounded(paths.gameMarker, config::kMaxGameSideFileBytes);
  if (!marker) return !marker.error().is(errorKind::notExist);
  const auto parts = fields(*marker);
  // The game side writes the id and then more; a lone field is a marker caught half-written.
  if (parts.size() < 2) return true;
  const parsedInt pid = parseInt64(parts[0]);
  if (!pid.value || *pid.value <= 0) return true;
  return processAlive(*pid.value);
}

}  // namespace ostrune
