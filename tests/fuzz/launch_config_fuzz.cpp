// The launch description reader on arbitrary bytes, and a round trip: any UTF-8 text written as a
// JSON string (by another JSON library) under a key in any letter case reads back exactly, also
// after members the reader must skip.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "updater/launch_config.h"

namespace {

using namespace ostrune;

constexpr std::string_view kKeys[] = {"gameDir", "GAMEDIR", "gamedir", "GameDir"};

bool validUTF8(std::string_view text) {
  try {
    (void)nlohmann::json(std::string(text)).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  launchConfig config;
  (void)decodeLaunchConfig(text, config);

  if (size == 0 || !validUTF8(text.substr(1))) return 0;
  const std::string_view value = text.substr(1);
  nlohmann::ordered_json doc;
  doc["skipped"] = {{"nested", {1, 2, "three"}}};
  doc[std::string(kKeys[data[0] % std::size(kKeys)])] = std::string(value);
  doc["version"] = 1;
  launchConfig read;
  if (decodeLaunchConfig(doc.dump(data[0] & 0x10 ? 2 : -1), read)) __builtin_trap();
  if (read.GameDir != value || read.Version != 1) __builtin_trap();
  return 0;
}
