// The game marker on arbitrary bytes, read the way the updater reads it: from the file. Doubt
// counts as danger, so "not running" needs a marker whose first field is a positive decimal
// process id followed by at least one more field, and a marker that names this (live) process
// always counts as running, whatever follows the id.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "platform/platform.h"
#include "scratch_file.h"
#include "updater/app_paths.h"
#include "updater/updater.h"

namespace {

using namespace ostrune;

const fuzzing::scratchFile& markerFile() {
  static const fuzzing::scratchFile file("game-running.pid");
  return file;
}

// Only the marker's path matters to the question asked here.
updater& markerReader() {
  static updater* const u = [] {
    appPaths p;
    p.gameMarker = markerFile().path();
    return new updater(p, httpClient());
  }();
  return *u;
}

bool looksLikeALiveMarker(std::string_view text) {
  const auto parts = fields(text);
  if (parts.size() < 2) return false;
  const parsedInt pid = parseInt64(parts[0]);
  return pid.value && *pid.value > 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  markerReader();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  updater& u = markerReader();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  markerFile().write(text);
  if (!u.isGameRunning() && !looksLikeALiveMarker(text)) __builtin_trap();

  markerFile().write(std::to_string(currentProcessId()) + " " + std::string(text));
  if (!u.isGameRunning()) __builtin_trap();
  return 0;
}
