// The idle connections that every request of one client and of its copies share.
//
// libcurl keeps a finished transfer's connection in the multi handle that ran it. Its shared
// connection cache (CURLSH with CURL_LOCK_DATA_CONNECT) is documented as unsafe between
// concurrent threads, so the pool lends whole handles instead: a slot is one multi handle with its
// easy handle, allowed one cached connection, and used by one request at a time. A slot waiting
// in the pool stands for exactly one idle connection, which also lets the pool keep a per-host
// limit on idle connections; libcurl has none (CURLMOPT_MAX_HOST_CONNECTIONS caps connections in
// use and queues the transfers over it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <curl/curl.h>

namespace ostrune {

// The TLS sessions of every slot of one pool, in one libcurl share, so that a new connection to a
// server resumes the session of an earlier one: after a stream drops, as when a node restarts
// under every daemon, the reconnect costs the server an abbreviated handshake instead of a full
// one. Slots run on several threads; the share's lock callbacks take one mutex per kind of data.
class tlsSessionShare {
 public:
  tlsSessionShare();
  tlsSessionShare(const tlsSessionShare&) = delete;
  tlsSessionShare& operator=(const tlsSessionShare&) = delete;
  ~tlsSessionShare();

  CURLSH* handle() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  std::mutex mu_[CURL_LOCK_DATA_LAST];
  CURLSH* const share_;
};

class curlSlot {
 public:
  // `sessions` outlives the slot.
  curlSlot(std::string key, const tlsSessionShare& sessions);
  curlSlot(const curlSlot&) = delete;
  curlSlot& operator=(const curlSlot&) = delete;
  ~curlSlot();

  // Back to libcurl's defaults except for the socket accounting and the shared TLS sessions;
  // keeps the cached connection and the DNS cache. REQUIRES: the easy handle is not in a transfer.
  void reset();

  CURLM* const multi;
  CURL* const easy;
  // Which connections can serve a request: scheme, host, port and proxy.
  const std::string key;
  // Open sockets of this slot's connections. Between requests a positive count means the multi
  // handle caches a live connection.
  int openSockets = 0;
  std::chrono::steady_clock::time_point idleSince{};

 private:
  const tlsSessionShare& sessions_;
};

struct idleLimits {
  size_t total = 4;
  size_t perKey = 2;
  std::chrono::nanoseconds idleTimeout = std::chrono::seconds(90);
};

class connectionPool {
 public:
  explicit connectionPool(idleLimits l = {});
  connectionPool(const connectionPool&) = delete;
  connectionPool& operator=(const connectionPool&) = delete;
  ~connectionPool();

  // The most recently idle slot for `key`, or a new slot.
  std::unique_ptr<curlSlot> take(const std::string& key);
  // Keeps `slot` when it caches a live connection and the limits allow: over the per-key limit
  // the returned slot is closed, over the total the longest idle one. REQUIRES: slot->reset().
  void give(std::unique_ptr<curlSlot> slot);

 private:
  using slotList = std::list<std::unique_ptr<curlSlot>>;
  // REQUIRES: mu_ held.
  slotList takeExpired(std::chrono::steady_clock::time_point now);
  void closeExpiredUntilStopped();

  const idleLimits limits_;
  // Declared before the slots, so that it outlives every one of them.
  tlsSessionShare sessions_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool stopping_ = false;  // guarded by mu_
  slotList idle_;          // guarded by mu_; longest idle first
  std::thread closer_;     // closes idle connections when their time is up
};

}  // namespace ostrune
