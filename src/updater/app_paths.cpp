#include "updater/app_paths.h"

#include "base/config.h"
#include "base/path.h"

namespace ostrune {

appPaths buildPaths(const std::string& gameDir, const std::string& ownJar,
                    const std::string& runtimeJar) {
  appPaths p;
  p.gameDir = absoluteOrCleaned(gameDir);
  p.modsDir = joinPath({p.gameDir, config::kModsDirName});
  p.dataDir = joinPath({p.gameDir, config::kDataDirName});
  p.logFile = joinPath({p.dataDir, config::kLogName});
  p.settingsFile = joinPath({p.dataDir, config::kSettingsName});
  p.statusFile = joinPath({p.dataDir, config::kStatusName});
  p.markerFile = joinPath({p.dataDir, config::kDaemonMarkerName});
  p.gameMarker = joinPath({p.dataDir, config::kGameMarkerName});
  p.managedFile = joinPath({p.dataDir, config::kManagedListName});
  p.pendingFile = joinPath({p.dataDir, config::kPendingDeleteName});
  p.runtimeJar = runtimeJar.empty()
                     ? joinPath({p.dataDir, config::kRuntimeDirName, config::kRuntimeJarName})
                     : absoluteOrCleaned(runtimeJar);
  p.ownJar = ownJar.empty() ? std::string() : absoluteOrCleaned(ownJar);
  return p;
}

}  // namespace ostrune
