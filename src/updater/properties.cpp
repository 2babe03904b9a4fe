#include "updater/properties.h"

#include "base/text.h"

namespace ostrune {
namespace {

// Longest line the reader accepts, counting a carriage return before the line feed.
constexpr size_t kMaxLineBytes = 65535;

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

}  // namespace ostrune
