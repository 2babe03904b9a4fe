// The settings file (read only).
#pragma once

#include <chrono>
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

}  // namespace ostrune
