#include "pack/serve_threads.h"

#include <algorithm>
#include <utility>

namespace ostrune::pack {
namespace {

// Set on a worker thread while its job serves a stream.
thread_local bool servingStream = false;

}  // namespace

serveThreads::serveThreads(size_t workers, size_t maxWorkers, size_t maxStreams,
                           connectionGuard& guard)
    : maxWorkers_(maxWorkers), maxStreams_(maxStreams), guard_(guard) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < workers; ++i) addWorker();
}

void serveThreads::addWorker() {
  ++workers_;
  threads_.emplace_back([this] { work(); });
}

serveThreads::~serveThreads() { shutdown(); }

void serveThreads::enqueue(std::function<void()> fn) {
  std::function<void()> job = guard_.adopt(std::move(fn));
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && workers_ < maxWorkers_) addWorker();
  }
  jobReady_.notify_one();
}

void serveThreads::shutdown() {
  std::list<std::thread> all;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Emptying the list lets the joins run without mu_, which the threads need to finish; a second
    // call finds nothing to join.
    all.swap(threads_);
  }
  jobReady_.notify_all();
  for (std::thread& t : all) {
    if (t.joinable()) t.join();
  }
}

bool serveThreads::becomeStream() {
  std::lock_guard lock(mu_);
  if (servingStream) return true;
  if (streams_ >= maxStreams_ || stopping_) return false;
  joinEnded();
  ++streams_;
  servingStream = true;
  --workers_;
  addWorker();
  return true;
}

void serveThreads::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      ++idle_;
      jobReady_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;  // stopping, and nothing left to answer
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    if (servingStream) {
      // Its replacement took this thread's place in the pool.
      std::lock_guard lock(mu_);
      --streams_;
      ended_.push_back(std::this_thread::get_id());
      return;
    }
  }
}

void serveThreads::joinEnded() {
  for (const std::thread::id id : ended_) {
    const auto it = std::find_if(threads_.begin(), threads_.end(),
                                 [id](const std::thread& t) { return t.get_id() == id; });
    if (it == threads_.end()) continue;
    // Waiting with mu_ held cannot deadlock here: the id was added under mu_, and work() does not
    // take it again.
    it->join();  // it has left work() or is about to
    threads_.erase(it);
  }
  ended_.clear();
}

size_t serveThreads::openStreams() {
  std::lock_guard lock(mu_);
  return streams_;
}

}  // namespace ostrune::pack
