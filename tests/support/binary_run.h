// A built program (the updater, the pack tool) run as a child process of a test, with what it
// writes kept until it ends. One interface over the platform's process calls, in the shape of
// Ninja's subprocess.h; binary_run_posix.cpp holds the calls. The Windows tests start only their
// own test program again (child_process_windows.h), so there is no Windows file yet.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_limits.h"

namespace ostrune::testing {

class tempDir;

struct binaryRunOptions {
  // The child's whole environment, "NAME=value" each; nullopt passes on this process's.
  std::optional<std::vector<std::string>> environment;
  std::string workingDir;  // empty: this process's
  childLimits limits;
  // Where the child's standard streams go: `files` reads /dev/null and keeps its output and error
  // apart, `terminal` runs it on a pseudo-terminal that takes all three (the program sees a
  // user), `inherited` shares the test's own.
  enum class streams { files, terminal, inherited };
  streams output = streams::files;
};

struct binaryOutcome {
  int exitCode = -1;  // -1 when a signal ended the child
  std::string out;    // standard output, or all the terminal showed
  std::string err;
};

class binaryRun {
 public:
  // Starts argv[0] with `argv`; throws when it cannot be started. Returns once the child's exec
  // has happened, so the descriptors that are not to be inherited are closed in it by then.
  explicit binaryRun(const std::vector<std::string>& argv, const binaryRunOptions& options = {});
  ~binaryRun();  // ends and reaps a child that still runs
  binaryRun(const binaryRun&) = delete;
  binaryRun& operator=(const binaryRun&) = delete;

  pid_t pid() const { return pid_; }
  // Sends the signal `sig` to the child.
  void signal(int sig) const;
  // The exit code once the child has ended; nullopt while it runs. Does not wait.
  std::optional<int> exitCode();
  // Waits for the end and collects what the child wrote.
  binaryOutcome finish();

 private:
  pid_t pid_ = -1;
  int terminal_ = -1;  // the pseudo-terminal's parent side, when the output goes there
  std::optional<int> exit_;
  std::unique_ptr<tempDir> scratch_;  // the output files, outside any folder under test
};

// Starts argv[0] with `argv` and waits for its end.
binaryOutcome runBinary(const std::vector<std::string>& argv, const binaryRunOptions& options = {});

}  // namespace ostrune::testing
