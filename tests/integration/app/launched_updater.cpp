#include "launched_updater.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace ostrune::testing {

namespace fs = std::filesystem;

launchedUpdater::launchedUpdater(const std::string& root, std::string_view launchName)
    : launchDir_(root + "/" + std::string(launchName)),
      binary_(launchDir_ + "/bin/ostrune-updater") {
  fs::create_directories(launchDir_ + "/bin");
  fs::copy_file(OSTRUNE_UPDATER_BINARY, binary_, fs::copy_options::overwrite_existing);
}

runOutcome launchedUpdater::run(const std::vector<std::string>& args, const std::string& cwd,
                                const std::string& tz, const childLimits& limits) const {
  const std::string errPath = scratch_ / "stderr";
  std::vector<std::string> argStore{binary_};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore{"PATH=/usr/bin:/bin", "TZ=" + tz,
                                    "HTTPS_PROXY=http://127.0.0.1:9",
                                    "HTTP_PROXY=http://127.0.0.1:9", "NO_PROXY="};
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string dir = cwd.empty() ? launchDir_ : cwd;

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_RDWR);
    if (err < 0 || null < 0 || ::chdir(dir.c_str()) != 0 || !applyChildLimits(limits)) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err, 2);
    ::execve(binary_.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed");
  runOutcome out;
  out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  out.stderrText = readFile(errPath);
  fs::remove(errPath);
  return out;
}

}  // namespace ostrune::testing
