// The pack server's threads. A fixed pool takes each connection and answers its requests; a
// request that becomes an event stream hands its thread over to the stream and starts a new
// worker in its place, so that open streams never leave other requests waiting for a thread.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrune::pack {

class serveThreads : public httplib::TaskQueue {
 public:
  serveThreads(size_t workers, size_t maxStreams);
  ~serveThreads() override;
  serveThreads(const serveThreads&) = delete;
  serveThreads& operator=(const serveThreads&) = delete;

  void enqueue(std::function<void()> fn) override;
  // Waits for every thread, streams included, to end.
  void shutdown() override;

  // Called by a handler on one of these threads before it holds the thread for a stream: the
  // thread leaves the pool when the connection ends. False once maxStreams streams are open.
  bool becomeStream();
  // How many event streams are open now.
  size_t openStreams();

 private:
  void work();
  // REQUIRES: mu_ held. Joins the stream threads that have ended.
  void joinEnded();

  const size_t maxStreams_;
  std::mutex mu_;
  std::condition_variable jobReady_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  bool stopping_ = false;                   // guarded by mu_
  size_t streams_ = 0;                      // open streams; guarded by mu_
  std::list<std::thread> threads_;          // guarded by mu_
  std::vector<std::thread::id> ended_;      // stream threads about to return; guarded by mu_
};

}  // namespace ostrune::pack
