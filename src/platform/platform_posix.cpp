// The Linux stand-in for the Windows services. The writer lock's named mutex becomes an
// abstract-namespace Unix socket: its name exists exactly while a descriptor of it is open, and the
// kernel drops it however the holder ends. The lock file is held with flock.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "base/fileio.h"
#include "base/owned_fd_posix.h"
#include "base/path.h"
#include "base/system_error.h"
#include "platform/platform.h"
#include "platform/writer_lock.h"

namespace ostrune {
namespace {

bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Binds the abstract socket name; nothing held, with errno set, when that fails.
ownedFd bindLockName(const std::string& name) {
  ownedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A leading NUL puts the name in the abstract namespace; it is not NUL-terminated.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    const int code = errno;
    fd.reset();
    errno = code;
  }
  return fd;
}

// The name's socket and the flocked lock file; the file is closed first.
struct posixLockHandles : lockHandles {
  ownedFd socket;
  ownedFd file;
};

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

std::string writerLockName(std::string_view key) {
  return fmt::format("OSTRUNE_Background_Updater_{}", key);
}

singleInstance acquireSingleInstance(const std::string& gameDir) {
  const std::string resolved = linksResolvedOrGiven(gameDir);
  const std::string name = writerLockName(lockKeyOfText(cleanPath(resolved)));
  auto held = std::make_unique<posixLockHandles>();
  held->socket = bindLockName(name);
  if (!held->socket.valid()) {
    const int code = errno;
    if (code == EADDRINUSE) return busyOutcome();
    return failedOutcome(posixError({"bind", name}, code));
  }
  const std::string file = writerLockFile(resolved);
  if (hasNul(file)) return failedOutcome(posixError({"open", file}, EINVAL));
  held->file = ownedFd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!held->file.valid()) {
    const int code = errno;
    return failedOutcome(posixError({"open", file}, code));
  }
  if (::flock(held->file.get(), LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    if (code == EWOULDBLOCK) return busyOutcome();
    return failedOutcome(posixError({"flock", file}, code));
  }
  return obtainedOutcome(std::move(held));
}

}  // namespace ostrune
