// Where everything lies: the game directory, the companion and runtime jars, and every file of
// the data folder (their names are base/config.h's).
#pragma once

#include <string>

namespace ostrune {

struct appPaths {
  std::string gameDir;
  std::string modsDir;
  std::string dataDir;
  std::string logFile;
  std::string settingsFile;
  std::string statusFile;
  std::string markerFile;
  std::string gameMarker;
  // The last four are here because the data layout shared with the game-side companion names
  // them, not because anything reads them: this program never creates, opens or deletes the
  // files they name.
  std::string managedFile;
  std::string pendingFile;
  std::string runtimeJar;
  std::string ownJar;
};

appPaths buildPaths(const std::string& gameDir, const std::string& ownJar,
                    const std::string& runtimeJar);

}  // namespace ostrune
