// A copy of the built updater placed in a launch layout and run as a child process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/binary_run.h"

namespace ostrune::testing {

// `root`/`launchName`/bin/ostrune-updater, copied from the build; the launch directory is
// `root`/`launchName` and the fallback game directory is `root`.
class launchedUpdater {
 public:
  explicit launchedUpdater(const std::string& root, std::string_view launchName = "launch");

  const std::string& launchDir() const { return launchDir_; }

  // Runs the copy with `args` in `cwd` (the launch directory when empty) and waits for it. The
  // environment holds only PATH, TZ (`tz`) and proxies that point at a closed loopback port, so a
  // pass that gets as far as the network fails at once without leaving the machine. The child
  // runs under `limits`.
  binaryOutcome run(const std::vector<std::string>& args, const std::string& cwd = "",
                    const std::string& tz = "UTC", const childLimits& limits = {}) const;

 private:
  std::string launchDir_;
  std::string binary_;
};

}  // namespace ostrune::testing
