// The signals reach the program through one handler for the whole process, which only writes the
// signal's number to a pipe; one thread reads the pipe and tells every listener. The pipe and the
// thread stay for the life of the process: a handler may still be running when a listener ends.
#include "platform/stop_request.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "base/system_error.h"

namespace ostrune {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int wakeRead = -1;
int wakeWrite = -1;

void onSignal(int sig) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(sig);
  // Non-blocking: when the pipe is full, requests are waiting already.
  (void)!::write(wakeWrite, &number, 1);
  errno = saved;
}

std::string_view signalName(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "SIGHUP";
  }
}

class signalHub {
 public:
  static signalHub& get() {
    static signalHub* hub = new signalHub();  // never destroyed: its thread runs until the end
    return *hub;
  }

  error add(uint64_t& id, std::function<void(std::string_view)> onStop) {
    std::lock_guard lock(mu_);
    if (error e = startOnce()) return e;
    if (listeners_.empty()) {
      drain();  // requests that came while nobody listened are not this listener's
      struct sigaction action {};
      action.sa_handler = onSignal;
      sigemptyset(&action.sa_mask);
      // Other threads' calls go on as if nothing happened.
      action.sa_flags = SA_RESTART;
      for (size_t i = 0; i < std::size(kSignals); ++i) {
        if (::sigaction(kSignals[i], &action, &previous_[i]) != 0) {
          const int code = errno;
          for (size_t j = 0; j < i; ++j) ::sigaction(kSignals[j], &previous_[j], nullptr);
          return posixError("sigaction", code);
        }
      }
    }
    id = ++lastId_;
    listeners_.emplace(id, std::move(onStop));
    return {};
  }

  void remove(uint64_t id) {
    std::lock_guard lock(mu_);
    listeners_.erase(id);
    if (listeners_.empty()) {
      for (size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], &previous_[i], nullptr);
      }
    }
  }

 private:
  error startOnce() {
    if (started_) return {};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return posixError("pipe", errno);
    wakeRead = fds[0];
    wakeWrite = fds[1];
    std::thread([this] { watch(); }).detach();
    started_ = true;
    return {};
  }

  void drain() {
    unsigned char buf[64];
    while (::read(wakeRead, buf, sizeof buf) > 0) {
    }
  }

  void watch() {
    for (;;) {
      pollfd p{wakeRead, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0) continue;  // EINTR
      unsigned char buf[64];
      const ssize_t n = ::read(wakeRead, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard lock(mu_);
      for (ssize_t i = 0; i < n; ++i) {
        for (auto& [id, onStop] : listeners_) onStop(signalName(buf[i]));
      }
    }
  }

  std::mutex mu_;
  bool started_ = false;                                                 // guarded by mu_
  uint64_t lastId_ = 0;                                                  // guarded by mu_
  std::map<uint64_t, std::function<void(std::string_view)>> listeners_;  // guarded by mu_
  struct sigaction previous_[std::size(kSignals)]{};                     // guarded by mu_
};

}  // namespace

struct stopListener::state {
  uint64_t id = 0;
  bool listening = false;
};

stopListener::stopListener(std::shared_ptr<state> s) : state_(std::move(s)) {}

stopListener::~stopListener() {
  if (state_->listening) signalHub::get().remove(state_->id);
}

std::unique_ptr<stopListener> stopListener::start(std::function<void(std::string_view)> onStop,
                                                  std::function<void(const error&)> onFailure) {
  auto s = std::make_shared<state>();
  if (error e = signalHub::get().add(s->id, std::move(onStop))) {
    onFailure(e);
  } else {
    s->listening = true;
  }
  return std::make_unique<stopListener>(std::move(s));
}

}  // namespace ostrune
