// Where everything lies: the game directory, the companion and runtime jars, and the fixed names
// of every file the program reads or writes.
#pragma once

#include <string>

#include "base/error.h"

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
  std::string managedFile;
  std::string pendingFile;
  std::string runtimeJar;
  std::string ownJar;
};

struct launchPaths {
  std::string gameDir;
  std::string ownJar;
  std::string runtimeJar;
};

// From the flags' texts (each empty when absent), the launch description and the executable's
// location; the error "Minecraft game directory is not configured" when none names a directory.
result<launchPaths> resolveLaunchPaths(const std::string& gameDirFlag,
                                       const std::string& ownJarFlag,
                                       const std::string& runtimeJarFlag);
appPaths buildPaths(const std::string& gameDir, const std::string& ownJar,
                    const std::string& runtimeJar);
// The first companion jar in `folder`, or empty.
std::string findSelfJar(const std::string& folder);
bool validSelfJar(const std::string& path);
// Appends one line for `err` to the startup error file; never fails towards the caller.
void writeEarlyStartupError(const error& err);

}  // namespace ostrune
