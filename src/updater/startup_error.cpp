#include "updater/startup_error.h"

#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/config.h"
#include "base/fileio.h"
#include "base/path.h"
#include "base/timefmt.h"
#include "updater/launch_paths.h"

namespace ostrune {

void writeEarlyStartupError(const error& err) {
  if (!err) return;
  const std::optional<std::string> launch = launchDir();
  if (!launch) return;
  (void)createDirectories(*launch, 0755);
  const std::string line =
      fmt::format("[{}] {}\n", formatRFC3339Local(std::chrono::system_clock::now()), err);
  (void)appendFile(joinPath({*launch, config::kStartupErrorName}), line, 0644);
}

}  // namespace ostrune
