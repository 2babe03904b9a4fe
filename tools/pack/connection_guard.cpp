#include "pack/connection_guard.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace ostrune::pack {
namespace {

constexpr std::chrono::milliseconds kWatchEvery{200};
constexpr std::string_view kBusy =
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Length: 0\r\n"
    "Connection: close\r\n\r\n";

// The guard and the record of the connection the calling thread serves, while it serves one.
thread_local connectionGuard* servingGuard = nullptr;
thread_local void* servingRecord = nullptr;

int localPort(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

std::string peerOf(int fd) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return {};
  return std::string(reinterpret_cast<const char*>(&a), n);
}

// An accepted socket on `port` with a peer, for which `followed` says no.
template <class followedFn>
std::optional<std::pair<int, std::string>> acceptedSocket(int port, followedFn followed) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return std::nullopt;
  std::optional<std::pair<int, std::string>> found;
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    struct stat st {};
    int listening = 0;
    socklen_t size = sizeof listening;
    sockaddr_storage local{};
    socklen_t localSize = sizeof local;
    if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode) ||
        ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 ||
        listening != 0 ||
        ::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        localPort(local) != port) {
      continue;
    }
    std::string peer = peerOf(static_cast<int>(fd));
    if (peer.empty() || followed(static_cast<int>(fd), peer)) continue;
    found.emplace(static_cast<int>(fd), std::move(peer));
    break;
  }
  ::closedir(dir);
  return found;
}

}  // namespace

connectionGuard::connectionGuard(limits l, std::function<void(std::string_view)> log)
    : limits_(l), log_(std::move(log)), watcher_([this] { watch(); }) {}

connectionGuard::~connectionGuard() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_.notify_all();
  watcher_.join();
}

std::function<void()> connectionGuard::adopt(std::function<void()> serve) {
  std::unique_lock lock(mu_);
  const auto followed = [this](int fd, const std::string& peer) {
    for (const connection& c : open_) {
      if (c.fd == fd && c.peer == peer) return true;
    }
    return false;
  };
  std::optional<std::pair<int, std::string>> socket = acceptedSocket(limits_.port, followed);
  if (!socket) return serve;  // not found: served without a deadline, as before
  // A refused socket stays followed until its job ends: still open and with its peer, it would
  // otherwise be taken for the next accepted one, which would then go without a deadline.
  const bool refuse = std::count_if(open_.begin(), open_.end(), [](const connection& c) {
                        return !c.refused;
                      }) >= static_cast<std::ptrdiff_t>(limits_.maxConnections);
  const auto now = std::chrono::steady_clock::now();
  open_.push_back(
      {socket->first, std::move(socket->second), now + limits_.headDeadline, true, refuse, refuse});
  const auto it = std::prev(open_.end());
  if (refuse) {
    const int fd = it->fd;
    lock.unlock();
    if (!limits_.tls) (void)!::send(fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_RDWR);
    if (log_) log_(fmt::format("connection refused: {} connections open", limits_.maxConnections));
  }
  return [this, it, serve = std::move(serve)] {
    servingGuard = this;
    servingRecord = &*it;
    serve();
    servingGuard = nullptr;
    servingRecord = nullptr;
    std::lock_guard held(mu_);
    open_.erase(it);
  };
}

void connectionGuard::headRead() {
  if (!servingGuard) return;
  std::lock_guard lock(servingGuard->mu_);
  static_cast<connection*>(servingRecord)->readingHead = false;
}

void connectionGuard::answered() {
  if (!servingGuard) return;
  std::lock_guard lock(servingGuard->mu_);
  auto* c = static_cast<connection*>(servingRecord);
  c->readingHead = true;
  c->deadline = std::chrono::steady_clock::now() + servingGuard->limits_.headDeadline;
}

size_t connectionGuard::open() {
  std::lock_guard lock(mu_);
  return open_.size();
}

void connectionGuard::watch() {
  std::unique_lock lock(mu_);
  while (!stop_.wait_for(lock, kWatchEvery, [this] { return stopping_; })) {
    const auto now = std::chrono::steady_clock::now();
    size_t cut = 0;
    for (connection& c : open_) {
      if (!c.readingHead || c.cut || now < c.deadline) continue;
      // The server closes the socket just before its record goes, and the number may be taken
      // by the next connection meanwhile: the peer tells them apart.
      if (peerOf(c.fd) != c.peer) continue;
      ::shutdown(c.fd, SHUT_RDWR);
      c.cut = true;
      ++cut;
    }
    if (cut == 0 || !log_) continue;
    lock.unlock();
    log_(fmt::format(
        "{} connection{} cut: the request head was not complete within {}s", cut,
        cut == 1 ? "" : "s",
        std::chrono::duration_cast<std::chrono::seconds>(limits_.headDeadline).count()));
    lock.lock();
  }
}

}  // namespace ostrune::pack
