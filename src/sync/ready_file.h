// Where an entry lives in the mods folder, and where its checked download waits until it may move
// into place.
#pragma once

#include <string>
#include <string_view>

#include "base/path.h"
#include "signed/manifest.h"

namespace ostrune {

inline constexpr std::string_view kReadySuffix = ".ostrune-v2-ready";

inline std::string targetPath(const std::string& modsDir, const manifestMod& entry) {
  return joinPath({modsDir, entry.File});
}

inline std::string readyFile(const std::string& modsDir, const manifestMod& entry) {
  return targetPath(modsDir, entry) + std::string(kReadySuffix);
}

}  // namespace ostrune
