#include "pack/envelope_watch.h"

#include <sys/stat.h>

#include "base/fileio.h"
#include "crypto/crypto.h"
#include "pack/pack_dir.h"

namespace ostrune::pack {
namespace {

// Empty when the file is absent. A rename over the file changes its inode even when its size and
// time happen to match.
std::string fingerprint(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return fmt::format("{}:{}:{}:{}.{}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                     st.st_mtim.tv_nsec);
}

std::string labelOf(const std::string& path) {
  result<std::string> raw = readFile(path);
  if (!raw) return {};
  const std::string version = envelopeVersion(*raw).value_or("");
  return version.empty() ? sha256Hex(*raw) : version;
}

}  // namespace

envelopeWatch::envelopeWatch(std::string path, std::chrono::milliseconds pollInterval)
    : path_(std::move(path)), interval_(pollInterval) {
  poller_ = std::thread([this, start = fingerprint(path_)] { poll(start); });
}

envelopeWatch::~envelopeWatch() {
  stop();
  poller_.join();
}

void envelopeWatch::poll(std::string last) {
  std::unique_lock lock(mu_);
  while (!changed_.wait_for(lock, interval_, [this] { return stopping_; })) {
    lock.unlock();
    const std::string now = fingerprint(path_);
    const bool announce = now != last && !now.empty();
    last = now;
    const std::string label = announce ? labelOf(path_) : std::string();
    lock.lock();
    if (announce) {
      latest_ = {latest_.generation + 1, label};
      changed_.notify_all();
    }
  }
}

uint64_t envelopeWatch::generation() const {
  std::lock_guard lock(mu_);
  return latest_.generation;
}

std::optional<envelopeWatch::change> envelopeWatch::waitAfter(
    uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, timeout, [&] { return stopping_ || latest_.generation > seen; });
  if (stopping_ || latest_.generation <= seen) return std::nullopt;
  return latest_;
}

void envelopeWatch::stop() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  changed_.notify_all();
}

bool envelopeWatch::stopped() const {
  std::lock_guard lock(mu_);
  return stopping_;
}

}  // namespace ostrune::pack
