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

// Where the download of the file with this digest is written, and where what arrived waits when a
// transfer stops early: one such file per digest, so that a later download continues it.
inline std::string partialDownloadName(std::string_view sha256) {
  return std::string(config::kDownloadPrefix) + std::string(sha256) +
         std::string(config::kDownloadSuffix);
}
inline std::string partialDownload(const std::string& dir, const manifestMod& entry) {
  return joinPath({dir, partialDownloadName(entry.SHA256)});
}

}  // namespace ostrune
