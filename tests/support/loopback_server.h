// Test servers on 127.0.0.1 with ephemeral ports, and helpers that read whole bodies.
#pragma once

#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/cancel.h"
#include "net/http_client.h"

namespace ostrune::testing {

// A cpp-httplib server run on its own thread. Register handlers, then start().
class loopbackServer {
 public:
  explicit loopbackServer(std::unique_ptr<httplib::Server> s = std::make_unique<httplib::Server>())
      : server_(std::move(s)) {}
  loopbackServer(const loopbackServer&) = delete;
  loopbackServer& operator=(const loopbackServer&) = delete;
  ~loopbackServer() {
    release.fire();
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Server* operator->() { return server_.get(); }

  void start() {
    // Without it small writes wait for the client's delayed acknowledgements.
    server_->set_tcp_nodelay(true);
#ifdef _WIN32
    // Wine's WinHTTP keeps a closed client's idle connections for a while, and a stopping server
    // waits for each open one until its keep-alive time-out.
    server_->set_keep_alive_timeout(1);
#endif
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() reaches only a server whose accept loop has begun: a test that ends at once would
    // otherwise leave the thread in accept() and its destructor waiting for ever.
    for (int i = 0; i < 60000 && !server_->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  int port() const { return port_; }
  std::string url(std::string_view path, std::string_view scheme = "http") const {
    return fmt::format("{}://127.0.0.1:{}{}", scheme, port_, path);
  }

  // Fired when the server goes away, so that handlers that stall on it can return.
  cancelToken release;

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

inline httpRequest requestFor(std::string url, const cancelToken& cancel = cancelToken::never()) {
  httpRequest req;
  req.url = std::move(url);
  req.cancel = &cancel;
  return req;
}

// Reads the rest of the body in pieces of `chunk` bytes; the error of the first failed read.
inline result<std::string> readAll(httpResponse& res, size_t chunk = 8192) {
  std::string out;
  std::string buf(chunk, '\0');
  for (;;) {
    auto n = res.read(buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

inline result<std::string> getBody(const httpClient& client, const std::string& url) {
  auto res = client.get(requestFor(url));
  if (!res) return fail(res.error());
  return readAll(*res);
}

}  // namespace ostrune::testing
