#include "updater_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ostrune::testing {
namespace {

std::vector<std::string> updaterArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{OSTRUNE_UPDATER_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

binaryRunOptions updaterOptions(const childLimits& limits) {
  binaryRunOptions options;
  options.environment = {"PATH=/usr/bin:/bin", "HTTPS_PROXY=http://127.0.0.1:9",
                         "HTTP_PROXY=http://127.0.0.1:9", "NO_PROXY="};
  options.limits = limits;
  options.output = binaryRunOptions::streams::inherited;
  return options;
}

}  // namespace

updaterProcess::updaterProcess(const std::vector<std::string>& args, const childLimits& limits)
    : child_(updaterArgv(args), updaterOptions(limits)) {}

std::optional<int> updaterProcess::waitForExit() {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (!exitCode()) {
    if (std::chrono::steady_clock::now() > giveUp) {
      ADD_FAILURE() << "the updater did not end";
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exitCode();
}

}  // namespace ostrune::testing
