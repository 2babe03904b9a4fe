// Where an entry lives in the mods folder, where its download is written, and where the checked
// download waits until it may move into place.
#pragma once

#include <string>
#include <string_view>

#include "base/config.h"
#include "base/path.h"
#include "signed/manifest.h"

namespace ostrune {


inline std::string targetPath(const std::string& modsDir, const manifestMod& entry) {
  return joinPath({modsDir, entry.File});
}

inline std::string readyFile(const std::string& modsDir, const manifestMod& entry) {
  return targetPath(modsDir, entry) + std::string(config::kReadySuffix);
}

}  // namespace ostrune
