// The Linux stand-in for the Windows services: the executable's path, link resolution, the process
// id and process liveness.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/fileio.h"
#include "base/system_error.h"
#include "platform/platform.h"

namespace ostrune {
namespace {

bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// True when /proc shows the process as a zombie, ended with only its exit status left to collect.
// Without a readable entry (no /proc, or hidden by hidepid) the answer of kill stands.
bool procShowsZombie(int64_t pid) {
  auto stat = readFile(fmt::format("/proc/{}/stat", pid));
  if (!stat) return false;
  // The state letter follows the parenthesised command name, which may itself hold ')'.
  const size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return false;
  const char state = (*stat)[close + 2];
  return state == 'Z' || state == 'X';
}

}  // namespace

result<std::string> executablePath() {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail(posixError("readlink /proc/self/exe", errno));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

result<std::string> resolveLinks(const std::string& path) {
  if (hasNul(path)) return fail(posixError({"realpath", path}, EINVAL));
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return fail(posixError({"realpath", path}, errno));
  return std::string(resolved.get());
}

int64_t currentProcessId() { return ::getpid(); }

bool processAlive(int64_t pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  // EPERM: the process exists but belongs to someone else.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  return !procShowsZombie(pid);
}

}  // namespace ostrune
