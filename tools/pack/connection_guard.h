// The development server's connections as the accept loop hands them over: a request head that
// is not complete within its deadline is cut off, and connections beyond the cap are turned away,
// so that slow or idle clients cannot hold the server's threads. cpp-httplib shows neither the
// socket nor the head's progress, so each connection's socket is found as it is accepted, and the
// serving thread says when a head has been read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace ostrune::pack {

class connectionGuard {
 public:
  struct limits {
    int port = 0;  // the server's, to tell its accepted sockets from others
    size_t maxConnections = 1024;
    std::chrono::milliseconds headDeadline{10000};
    bool tls = false;  // a refusal is then a plain close, not an HTTP answer
  };
  connectionGuard(limits l, std::function<void(std::string_view)> log);
  ~connectionGuard();
  connectionGuard(const connectionGuard&) = delete;
  connectionGuard& operator=(const connectionGuard&) = delete;

  // On the accept loop's thread, right after a connection was accepted: `serve`, wrapped so that
  // the connection is followed while it runs. Over the cap, the connection is refused at once
  // (with 503 over plain HTTP) and `serve` ends quickly.
  std::function<void()> adopt(std::function<void()> serve);

  // On the thread that serves a connection: its request head has been read; its answer has been
  // sent, so the next head's deadline begins.
  static void headRead();
  static void answered();

  size_t open();

 private:
  struct connection {
    int fd = -1;
    std::string peer;  // the peer's address bytes: a socket number may be taken again
    std::chrono::steady_clock::time_point deadline;
    bool readingHead = true;
    bool cut = false;
    bool refused = false;  // over the cap: shut at once, followed only until its job ends
  };
  void watch();

  const limits limits_;
  const std::function<void(std::string_view)> log_;
  std::mutex mu_;
  std::condition_variable stop_;
  bool stopping_ = false;       // guarded by mu_
  std::list<connection> open_;  // guarded by mu_
  std::thread watcher_;
};

}  // namespace ostrune::pack
