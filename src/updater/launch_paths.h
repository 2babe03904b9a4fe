// Where the game directory and the two jars are, from the flags, the launch description beside
// the executable and the executable's own location.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace ostrune {

struct launchPaths {
  std::string gameDir;
  std::string ownJar;
  std::string runtimeJar;
};

// The launch folder: two levels up from the executable file; none when the system cannot say
// where that is. It holds the launch description and the startup error file.
std::optional<std::string> launchDir();

// From the flags' texts (each empty when absent), the launch description and the executable's
// location; the error "Minecraft game directory is not configured" when none names a directory.
result<launchPaths> resolveLaunchPaths(const std::string& gameDirFlag,
                                       const std::string& ownJarFlag,
                                       const std::string& runtimeJarFlag);

}  // namespace ostrune
