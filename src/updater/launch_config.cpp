#include "updater/launch_config.h"

#include "json/json_record.h"

namespace ostrune {

error decodeLaunchConfig(std::string_view text, launchConfig& config) {
  static const jsonRecord<launchConfig> fields = jsonRecord<launchConfig>()
                                                     .integer("version", &launchConfig::Version)
                                                     .text("gameDir", &launchConfig::GameDir)
                                                     .text("ownJar", &launchConfig::OwnJar)
                                                     .text("runtimeJar", &launchConfig::RuntimeJar);
  return readJSON(text, config, fields);
}

}  // namespace ostrune
