// The writer lock on Linux. The named mutex becomes an abstract-namespace Unix socket: its name
// exists exactly while a descriptor of it is open, and the kernel drops it however the holder
// ends. The lock file is held with flock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "base/owned_fd_posix.h"
#include "base/path.h"
#include "base/system_error.h"
#include "platform/writer_lock.h"

namespace ostrune {
namespace {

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

}  // namespace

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
  if (file.find('\0') != std::string::npos) {
    return failedOutcome(posixError({"open", file}, EINVAL));
  }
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
