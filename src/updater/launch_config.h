// The launch description native-launch.json that the game side writes beside the executable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrune {

struct launchConfig {
  int64_t Version = 0;  // decoded, not used
  std::string GameDir;
  std::string OwnJar;
  std::string RuntimeJar;
};

// Keys match without regard to letter case; others are ignored. On a syntax error `config` is
// untouched; when only some value has the wrong type, the other values are still stored.
error decodeLaunchConfig(std::string_view text, launchConfig& config);

}  // namespace ostrune
