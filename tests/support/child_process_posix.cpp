#include "support/child_process_posix.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace ostrune::testing {
namespace {

pid_t forkOrThrow() {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

}  // namespace

childProcess::childProcess(const std::function<char()>& body) {
  int up[2];
  int down[2];
  if (::pipe(up) != 0 || ::pipe(down) != 0) throw std::runtime_error("pipe failed");
  pid_ = forkOrThrow();
  if (pid_ == 0) {
    ::close(up[0]);
    ::close(down[1]);
    const char byte = body();
    (void)!::write(up[1], &byte, 1);
    char ignored;
    (void)!::read(down[0], &ignored, 1);  // returns when the parent closes its end
    ::_exit(0);
  }
  ::close(up[1]);
  ::close(down[0]);
  fromChild_ = up[0];
  toChild_ = down[1];
}

childProcess::~childProcess() {
  ::close(fromChild_);
  ::close(toChild_);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

char childProcess::report() {
  char byte = 0;
  if (::read(fromChild_, &byte, 1) != 1) throw std::runtime_error("child sent no report");
  return byte;
}

void childProcess::killAndReap() {
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

pid_t endedAndReapedChild() {
  const pid_t pid = forkOrThrow();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

pid_t zombieChild() {
  const pid_t pid = forkOrThrow();
  if (pid == 0) ::_exit(0);
  // Waits for the exit but leaves the child unreaped.
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  return pid;
}

void reapChild(pid_t pid) { ::waitpid(pid, nullptr, 0); }

}  // namespace ostrune::testing
