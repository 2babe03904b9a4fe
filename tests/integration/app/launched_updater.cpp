#include "launched_updater.h"

#include <filesystem>

namespace ostrune::testing {

namespace fs = std::filesystem;

launchedUpdater::launchedUpdater(const std::string& root, std::string_view launchName)
    : launchDir_(root + "/" + std::string(launchName)),
      binary_(launchDir_ + "/bin/ostrune-updater") {
  fs::create_directories(launchDir_ + "/bin");
  fs::copy_file(OSTRUNE_UPDATER_BINARY, binary_, fs::copy_options::overwrite_existing);
}

binaryOutcome launchedUpdater::run(const std::vector<std::string>& args, const std::string& cwd,
                                   const std::string& tz, const childLimits& limits) const {
  std::vector<std::string> argv{binary_};
  argv.insert(argv.end(), args.begin(), args.end());
  binaryRunOptions options;
  options.environment = {"PATH=/usr/bin:/bin", "TZ=" + tz, "HTTPS_PROXY=http://127.0.0.1:9",
                         "HTTP_PROXY=http://127.0.0.1:9", "NO_PROXY="};
  options.workingDir = cwd.empty() ? launchDir_ : cwd;
  options.limits = limits;
  return runBinary(argv, options);
}

}  // namespace ostrune::testing
