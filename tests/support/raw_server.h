// A TCP server on 127.0.0.1 that takes connections one after another and answers each with fixed
// bytes once the client's first bytes arrive, keeping the request line it saw. Without an answer it
// stays silent: a TLS client then waits for the server's hello, an HTTP client for the status line.
#pragma once

// httplib.h brings each system's socket headers and the portable socket_t.
#include <httplib.h>
#ifndef _WIN32
#include <poll.h>
#endif

#include <atomic>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ostrune::testing {

#ifdef _WIN32
constexpr int kNoSignal = 0;  // no signal for a closed peer there
inline int pollSockets(pollfd* p, ULONG n, int ms) { return WSAPoll(p, n, ms); }
#else
constexpr int kNoSignal = MSG_NOSIGNAL;
inline int pollSockets(pollfd* p, nfds_t n, int ms) { return poll(p, n, ms); }
#endif

class rawServer {
 public:
  // With `then`, the server sends it once `proceed` is released (or after 10 s) and then closes
  // the connection, which ends a body that has no length.
  explicit rawServer(std::string answer = {}, std::string then = {})
      : answer_(std::move(answer)), then_(std::move(then)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  rawServer(const rawServer&) = delete;
  rawServer& operator=(const rawServer&) = delete;
  ~rawServer() {
    stop_ = true;
    thread_.join();
    httplib::detail::close_socket(fd_);
  }

  int port() const { return port_; }
  // The first line of each connection's first bytes, as they came off the wire, without its CRLF.
  std::vector<std::string> requestLines() {
    std::lock_guard lock(mu_);
    return requestLines_;
  }

  // Released once for each connection when its first bytes arrive.
  std::counting_semaphore<> heard{0};
  std::counting_semaphore<> proceed{0};
  std::atomic<bool> sentThen = false;

 private:
  // Polls in short steps so that the destructor never waits for a client.
  bool waitReadable(socket_t fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      if (pollSockets(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void serve() {
    while (waitReadable(fd_)) {
      const socket_t conn = accept(fd_, nullptr, nullptr);
      char buf[4096];
      bool first = true;
      for (;;) {
        if (!waitReadable(conn)) break;
        const auto got = recv(conn, buf, sizeof buf, 0);
        if (got <= 0) break;
        if (first) {
          const std::string_view bytes(buf, static_cast<size_t>(got));
          {
            std::lock_guard lock(mu_);
            requestLines_.emplace_back(bytes.substr(0, bytes.find("\r\n")));
          }
          if (!answer_.empty()) send(conn, answer_.data(), answer_.size(), kNoSignal);
          heard.release();
          if (!then_.empty()) {
            proceed.try_acquire_for(std::chrono::seconds(10));
            sentThen = true;
            send(conn, then_.data(), then_.size(), kNoSignal);
            break;
          }
        }
        first = false;
      }
      httplib::detail::close_socket(conn);
    }
  }

  const std::string answer_;
  const std::string then_;
  std::mutex mu_;
  std::vector<std::string> requestLines_;
  socket_t fd_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

}  // namespace ostrune::testing
