// The properties text and the settings on arbitrary bytes. A value escaped with escapeProperty
// and appended as the last line must read back exactly, whatever came before it; the settings
// read from the same text as a file always hold an interval in range and the fixed addresses.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/text.h"
#include "scratch_file.h"
#include "updater/properties.h"
#include "updater/settings.h"

namespace {

using namespace ostrune;

constexpr std::string_view kOrigin = "https://packs.example";
constexpr size_t kMaxLine = 65535;

const fuzzing::scratchFile& settingsFile() {
  static const fuzzing::scratchFile file("background-updater.properties");
  return file;
}

// No line over the reader's limit, so that a line appended after the text is always reached.
bool linesFit(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    if (lf - start > kMaxLine) return false;
    start = lf + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::map<std::string, std::string> props = parseProperties(text);
  for (const auto& [key, value] : props) {
    if (key.find('\n') != std::string::npos) __builtin_trap();
    if (!key.empty() && trimSpace(key).size() != key.size()) __builtin_trap();
  }

  if (linesFit(text)) {
    std::string value;
    for (const char c : text) {
      if (c != '\n' && c != '\r') value += c;
    }
    value = std::string(trimSpace(value));
    const std::string appended = std::string(text) + "\nfuzz.key = " + escapeProperty(value) + "\n";
    const auto again = parseProperties(appended);
    const auto it = again.find("fuzz.key");
    if (it == again.end() || it->second != value) __builtin_trap();
  }

  settingsFile().write(text);
  const result<settings> s = loadSettings(settingsFile().path(), kOrigin);
  if (!s) __builtin_trap();
  if (s->Interval < std::chrono::minutes(1) || s->Interval > std::chrono::minutes(1440)) {
    __builtin_trap();
  }
  if (s->ManifestURL != "https://packs.example/api/client-pack/manifest-v2" ||
      s->EventsURL != "https://packs.example/api/client-pack/events") {
    __builtin_trap();
  }
  return 0;
}
