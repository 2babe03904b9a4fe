// Real child processes for the liveness and lock tests.
#pragma once

#include <sys/types.h>

#include <functional>

namespace ostrune::testing {

// A forked child that runs `body`, sends the byte it returns to the parent, then waits until the
// parent closes its end (or ends). The destructor ends and reaps a child that is still there.
class childProcess {
 public:
  explicit childProcess(const std::function<char()>& body);
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;
  ~childProcess();

  pid_t pid() const { return pid_; }
  // The byte from `body`; blocks until it arrives.
  char report();
  // Sends SIGKILL and reaps the child.
  void killAndReap();

 private:
  pid_t pid_ = -1;
  int fromChild_ = -1;
  int toChild_ = -1;
};

// The id of a child that has exited and been reaped.
pid_t endedAndReapedChild();

// A child that has exited but is not reaped yet; reap it with reapChild.
pid_t zombieChild();
void reapChild(pid_t pid);

}  // namespace ostrune::testing
