// The built updater started as a child process that runs alongside the test.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/binary_run.h"

namespace ostrune::testing {

class updaterProcess {
 public:
  // Starts the updater with `args`. Its environment holds only PATH and proxies that point at a
  // closed loopback port, so that a pass that reaches the network fails at once, on the machine.
  // Its output goes to the test's.
  explicit updaterProcess(const std::vector<std::string>& args, const childLimits& limits = {});

  pid_t pid() const { return child_.pid(); }
  // Sends the signal `sig` to the child.
  void signal(int sig) const { child_.signal(sig); }
  // The exit code once the child has ended (-1 when a signal ended it); nullopt while it runs.
  std::optional<int> exitCode() { return child_.exitCode(); }
  // Waits for the end; fails the test and returns nullopt when it does not come within a bound
  // generous enough for a loaded machine.
  std::optional<int> waitForExit();

 private:
  binaryRun child_;  // ends a child that still runs
};

}  // namespace ostrune::testing
