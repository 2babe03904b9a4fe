#include "updater/settings.h"

#include <map>

#include "base/config.h"
#include "base/fileio.h"
#include "base/text.h"
#include "updater/properties.h"

namespace ostrune {
namespace {

constexpr int64_t kDefaultIntervalMinutes = 10;
constexpr int64_t kMinIntervalMinutes = 1;
constexpr int64_t kMaxIntervalMinutes = 1440;

int64_t intervalMinutes(const std::map<std::string, std::string>& props) {
  const auto it = props.find("interval.minutes");
  if (it == props.end()) return kDefaultIntervalMinutes;
  const parsedInt n = parseInt64(trimSpace(it->second));
  if (!n.value || *n.value < kMinIntervalMinutes || *n.value > kMaxIntervalMinutes) {
    return kDefaultIntervalMinutes;
  }
  return *n.value;
}

bool backgroundEnabled(const std::map<std::string, std::string>& props) {
  const auto it = props.find("background.enabled");
  if (it == props.end()) return true;
  return asciiLower(trimSpace(it->second)) == "true";
}

}  // namespace

result<settings> loadSettings(const std::string& path, std::string_view packServerOrigin) {
  std::string text;
  if (result<std::string> read = readFileBounded(path, config::kMaxGameSideFileBytes)) {
    text = std::move(*read);
  } else if (!read.error().is(errorKind::notExist)) {
    return fail(read.error());
  }
  const std::map<std::string, std::string> props = parseProperties(text);
  settings s;
  s.ManifestURL = std::string(packServerOrigin) + std::string(config::kManifestPath);
  s.EventsURL = std::string(packServerOrigin) + std::string(config::kEventsPath);
  s.Interval = std::chrono::minutes(intervalMinutes(props));
  s.Enabled = backgroundEnabled(props);
  return s;
}

}  // namespace ostrune
