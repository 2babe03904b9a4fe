// The built updater started as a child process that runs alongside the test.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/child_limits.h"

namespace ostrune::testing {

class updaterProcess {
 public:
  // Starts the updater with `args`. Its environment holds only PATH and proxies that point at a
  // closed loopback port, so that a pass that reaches the network fails at once, on the machine.
  explicit updaterProcess(const std::vector<std::string>& args, const childLimits& limits = {});
  ~updaterProcess();  // ends a child that still runs
  updaterProcess(const updaterProcess&) = delete;
  updaterProcess& operator=(const updaterProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Sends the signal `sig` to the child.
  void signal(int sig) const;
  // The exit code once the child has ended (-1 when a signal ended it); nullopt while it runs.
  std::optional<int> exitCode();
  // Waits for the end; fails the test and returns nullopt when it does not come within a bound
  // generous enough for a loaded machine.
  std::optional<int> waitForExit();

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_;
};

}  // namespace ostrune::testing
