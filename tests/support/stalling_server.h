// A server that stalls: /headers before it answers, /body after its first five bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <semaphore>

#include "support/loopback_server.h"

namespace ostrune::testing {

struct stallingServer {
  stallingServer() {
    srv->Get("/headers", [this](const httplib::Request&, httplib::Response& res) {
      stall();
      res.set_content("late", "text/plain");
    });
    // A body with a length: Wine's WinHTTP can block a caller inside the call itself while a
    // chunked body stalls, which a cancellation cannot end; Windows' does not.
    srv->Get("/body", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(10, "text/plain",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write("first", 5);
                                 stall();
                                 return false;
                               });
    });
    srv.start();
  }
  stallingServer(const stallingServer&) = delete;
  stallingServer& operator=(const stallingServer&) = delete;
  ~stallingServer() { resume.release(1000); }

  void stall() {
    stalled.release();
    resume.try_acquire_for(std::chrono::seconds(30));
    ++wentOn;
  }

  // Released each time a handler starts to stall.
  std::counting_semaphore<> stalled{0};
  // Each release lets one stalled handler go on; all go on when the server goes away.
  std::counting_semaphore<> resume{0};
  // Handlers that have stopped stalling.
  std::atomic<int> wentOn{0};
  loopbackServer srv;
};

}  // namespace ostrune::testing
