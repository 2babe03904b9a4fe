// The settings file (read only) and the properties text format.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrune {

struct settings {
  std::string ManifestURL;
  std::string EventsURL;
  std::chrono::nanoseconds Interval{0};
  bool Enabled = false;
};

// A missing file gives the defaults (10 minutes, on); only an unreadable one is an error.
// `packServerOrigin` is the program's `packTrust::packServerOrigin`.
result<settings> loadSettings(const std::string& path, std::string_view packServerOrigin);

// Key-value pairs of a properties text; a later key replaces an earlier one.
std::map<std::string, std::string> parseProperties(std::string_view text);
std::string escapeProperty(std::string_view text);
std::string unescapeProperty(std::string_view text);

}  // namespace ostrune
