#include "support/binary_run.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/test_support.h"

extern char** environ;

namespace ostrune::testing {
namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

binaryRun::binaryRun(const std::vector<std::string>& argv, const binaryRunOptions& options) {
  using streams = binaryRunOptions::streams;
  // Everything the child needs is made before the fork: between fork and exec it may call only
  // what is async-signal-safe, since the test has threads.
  std::vector<std::string> argStore = argv;
  std::vector<char*> args = pointers(argStore);
  std::vector<std::string> envStore = options.environment.value_or(std::vector<std::string>{});
  std::vector<char*> envp = pointers(envStore);
  char* const* env = options.environment ? envp.data() : environ;
  std::string outPath, errPath;
  if (options.output == streams::files) {
    scratch_ = std::make_unique<tempDir>();
    outPath = *scratch_ / "stdout";
    errPath = *scratch_ / "stderr";
  }
  // The exec's errno comes back through a pipe that the exec closes, so that a program that cannot
  // start is a thrown error rather than an exit code the test might expect.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  pid_ = options.output == streams::terminal ? ::forkpty(&terminal_, nullptr, nullptr, nullptr)
                                             : ::fork();
  if (pid_ < 0) {
    ::close(report[0]);
    ::close(report[1]);
    throw std::runtime_error("cannot start " + argv.at(0));
  }
  if (pid_ == 0) {
    ::close(report[0]);
    int failed = 0;
    if (options.output == streams::files) {
      const int null = ::open("/dev/null", O_RDONLY);
      const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (null < 0 || out < 0 || err < 0 || ::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 ||
          ::dup2(err, 2) < 0) {
        failed = errno;
      }
    }
    if (!failed && !options.workingDir.empty() && ::chdir(options.workingDir.c_str()) != 0) {
      failed = errno;
    }
    if (!failed && !applyChildLimits(options.limits)) failed = errno;
    if (!failed) {
      ::execve(args[0], args.data(), env);
      failed = errno;
    }
    [[maybe_unused]] ssize_t n = ::write(report[1], &failed, sizeof failed);
    ::_exit(127);
  }
  ::close(report[1]);
  int failed = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &failed, sizeof failed);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof failed)) {
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (terminal_ >= 0) ::close(terminal_);
    throw std::runtime_error("cannot start " + argv.at(0) + ": " + std::strerror(failed));
  }
}

binaryRun::~binaryRun() {
  if (pid_ > 0 && !exitCode()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (terminal_ >= 0) ::close(terminal_);
}

void binaryRun::signal(int sig) const { ::kill(pid_, sig); }

std::optional<int> binaryRun::exitCode() {
  if (exit_) return exit_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) exit_ = exitCodeOf(status);
  return exit_;
}

binaryOutcome binaryRun::finish() {
  binaryOutcome outcome;
  if (terminal_ >= 0) {
    // Read while the child runs, or a full terminal would hold it up; EIO once it has closed its
    // side.
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(terminal_, buf, sizeof buf);
      if (n > 0) {
        outcome.out.append(buf, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    ::close(terminal_);
    terminal_ = -1;
  }
  if (!exit_) {
    int status = 0;
    pid_t waited;
    do {
      waited = ::waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid_) throw std::runtime_error("waitpid failed");
    exit_ = exitCodeOf(status);
  }
  outcome.exitCode = *exit_;
  if (scratch_) {
    outcome.out = readFile(*scratch_ / "stdout");
    outcome.err = readFile(*scratch_ / "stderr");
  }
  return outcome;
}

binaryOutcome runBinary(const std::vector<std::string>& argv, const binaryRunOptions& options) {
  return binaryRun(argv, options).finish();
}

}  // namespace ostrune::testing
