#include "updater/settings.h"

#include "base/config.h"
#include "base/fileio.h"
#include "base/text.h"

namespace ostrune {
namespace {

// Longest line the reader accepts, counting a carriage return before the line feed.
constexpr size_t kMaxLineBytes = 65535;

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

std::map<std::string, std::string> parseProperties(std::string_view text) {
  std::map<std::string, std::string> props;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    // An over-long line ends the reading; what came before it stays in force.
    if (line.size() > kMaxLineBytes) break;
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    line = trimSpace(line);
    if (line.empty() || line[0] == '#' || line[0] == '!') continue;
    const size_t sep = line.find_first_of("=:");
    if (sep == std::string_view::npos) continue;
    props[std::string(trimSpace(line.substr(0, sep)))] =
        unescapeProperty(trimSpace(line.substr(sep + 1)));
  }
  return props;
}

std::string escapeProperty(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '=':
        out += "\\=";
        break;
      case ':':
        out += "\\:";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string unescapeProperty(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() &&
        (text[i + 1] == ':' || text[i + 1] == '=' || text[i + 1] == '\\')) {
      out += text[++i];
    } else {
      out += text[i];
    }
  }
  return out;
}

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
