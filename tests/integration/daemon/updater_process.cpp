#include "updater_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace ostrune::testing {

updaterProcess::updaterProcess(const std::vector<std::string>& args, const childLimits& limits) {
  std::vector<std::string> argStore{OSTRUNE_UPDATER_BINARY};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore{"PATH=/usr/bin:/bin", "HTTPS_PROXY=http://127.0.0.1:9",
                                    "HTTP_PROXY=http://127.0.0.1:9", "NO_PROXY="};
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot start the updater");
  if (pid_ == 0) {
    if (!applyChildLimits(limits)) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

void updaterProcess::signal(int sig) const { ::kill(pid_, sig); }

updaterProcess::~updaterProcess() {
  if (exitCode()) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::optional<int> updaterProcess::exitCode() {
  if (exit_) return exit_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return exit_;
}

std::optional<int> updaterProcess::waitForExit() {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (!exitCode()) {
    if (std::chrono::steady_clock::now() > giveUp) {
      ADD_FAILURE() << "the updater did not end";
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exit_;
}

}  // namespace ostrune::testing
