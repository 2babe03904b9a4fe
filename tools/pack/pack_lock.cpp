#include "pack/pack_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/path.h"
#include "base/system_error.h"
#include "base/text.h"

namespace ostrune::pack {
namespace {

constexpr std::chrono::milliseconds kRetryEvery{50};

// The pid the holder wrote, as text; empty when the file holds none.
std::string holderPid(int fd) {
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return {};
  const std::string text(trimSpace(std::string_view(buf, static_cast<size_t>(n))));
  const parsedInt pid = parseInt64(text);
  return pid.value && *pid.value > 0 ? text : std::string();
}

}  // namespace

result<packLock> packLock::acquire(const std::string& packDir, std::chrono::milliseconds wait) {
  const std::string path = joinPath({packDir, kLockName});
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(posixError({"open", path}, errno));
  packLock lock(fd);
  const auto until = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(posixError({"flock", path}, errno));
    if (std::chrono::steady_clock::now() >= until) {
      const std::string pid = holderPid(fd);
      return fail(fmt::format(
          "{}: another publish or prune{} holds the pack folder; waited {}s for it (--wait)", path,
          pid.empty() ? "" : fmt::format(" (pid {})", pid),
          std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
    }
    std::this_thread::sleep_for(kRetryEvery);
  }
  // Only for the message of whoever waits; the lock itself is the flock.
  const std::string pid = fmt::format("{}\n", ::getpid());
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  return lock;
}

packLock::packLock(packLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

packLock::~packLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the flock
}

}  // namespace ostrune::pack
