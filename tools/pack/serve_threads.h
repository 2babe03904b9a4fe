// The pack server's threads. A pool takes each connection and answers its requests, growing by a
// worker whenever a connection would otherwise wait for one (up to the cap on connections), so
// that slow clients never leave other requests waiting; a request that becomes an event stream
// hands its thread over to the stream and starts a new worker in its place.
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

#include "pack/connection_guard.h"

namespace ostrune::pack {

class serveThreads : public httplib::TaskQueue {
 public:
  // `guard` follows each connection from the moment it is queued.
  serveThreads(size_t workers, size_t maxWorkers, size_t maxStreams, connectionGuard& guard);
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

  // REQUIRES: mu_ held.
  void addWorker();

  const size_t maxWorkers_;
  const size_t maxStreams_;
  connectionGuard& guard_;
  std::mutex mu_;
  std::condition_variable jobReady_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  bool stopping_ = false;                   // guarded by mu_
  size_t streams_ = 0;                      // open streams; guarded by mu_
  size_t workers_ = 0;                      // pool workers, streams not counted; guarded by mu_
  size_t idle_ = 0;                         // workers waiting for a job; guarded by mu_
  std::list<std::thread> threads_;          // guarded by mu_
  std::vector<std::thread::id> ended_;      // stream threads about to return; guarded by mu_
};

}  // namespace ostrune::pack
