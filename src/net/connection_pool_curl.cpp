#include "net/connection_pool_curl.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace ostrune {
namespace {

void initCurlOnce() {
  static const CURLcode globalInit = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)globalInit;
}

CURLM* newMulti() {
  initCurlOnce();
  CURLM* m = curl_multi_init();
  // One cached connection per slot: the pool counts idle connections by slots.
  curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, 1L);
  return m;
}

int onSocketOpened(void* slot, curl_socket_t, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) ++static_cast<curlSlot*>(slot)->openSockets;
  return CURL_SOCKOPT_OK;
}

// libcurl keeps this callback with the connection, so it also runs when the multi handle closes
// a cached connection later.
int onSocketClosed(void* slot, curl_socket_t s) {
  --static_cast<curlSlot*>(slot)->openSockets;
  return close(s);
}

CURLSH* newSessionShare() {
  initCurlOnce();
  CURLSH* share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return share;
}

}  // namespace

tlsSessionShare::tlsSessionShare() : share_(newSessionShare()) {
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &tlsSessionShare::lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &tlsSessionShare::unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
}

tlsSessionShare::~tlsSessionShare() { curl_share_cleanup(share_); }

void tlsSessionShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<tlsSessionShare*>(self)->mu_[data].lock();
}

void tlsSessionShare::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<tlsSessionShare*>(self)->mu_[data].unlock();
}

curlSlot::curlSlot(std::string k, const tlsSessionShare& sessions)
    : multi(newMulti()), easy(curl_easy_init()), key(std::move(k)), sessions_(sessions) {
  reset();
}

curlSlot::~curlSlot() {
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);  // closes the cached connection
}

void curlSlot::reset() {
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, onSocketOpened);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, onSocketClosed);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_SHARE, sessions_.handle());
}

connectionPool::connectionPool(idleLimits l)
    : limits_(l), closer_([this] { closeExpiredUntilStopped(); }) {}

connectionPool::~connectionPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  closer_.join();
}

std::unique_ptr<curlSlot> connectionPool::take(const std::string& key) {
  slotList expired;  // closed after the lock is released
  {
    std::lock_guard lock(mu_);
    expired = takeExpired(std::chrono::steady_clock::now());
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if ((*it)->key != key) continue;
      auto slot = std::move(*it);
      idle_.erase(std::next(it).base());
      return slot;
    }
  }
  return std::make_unique<curlSlot>(key, sessions_);
}

void connectionPool::give(std::unique_ptr<curlSlot> slot) {
  if (slot->openSockets <= 0) return;
  std::unique_ptr<curlSlot> closed;  // closed after the lock is released
  {
    std::lock_guard lock(mu_);
    const auto sameKey = std::count_if(idle_.begin(), idle_.end(),
                                       [&](const auto& s) { return s->key == slot->key; });
    if (static_cast<size_t>(sameKey) >= limits_.perKey) {
      closed = std::move(slot);
    } else {
      slot->idleSince = std::chrono::steady_clock::now();
      idle_.push_back(std::move(slot));
      if (idle_.size() > limits_.total) {
        closed = std::move(idle_.front());
        idle_.pop_front();
      }
    }
  }
  changed_.notify_all();
}

connectionPool::slotList connectionPool::takeExpired(std::chrono::steady_clock::time_point now) {
  auto firstLive = std::find_if(idle_.begin(), idle_.end(), [&](const auto& s) {
    return now - s->idleSince < limits_.idleTimeout;
  });
  slotList expired;
  expired.splice(expired.end(), idle_, idle_.begin(), firstLive);
  return expired;
}

void connectionPool::closeExpiredUntilStopped() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    slotList expired = takeExpired(std::chrono::steady_clock::now());
    if (!expired.empty()) {
      lock.unlock();
      expired.clear();
      lock.lock();
      continue;
    }
    if (idle_.empty()) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, idle_.front()->idleSince + limits_.idleTimeout);
    }
  }
}

}  // namespace ostrune
