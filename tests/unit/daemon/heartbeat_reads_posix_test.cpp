// What one heartbeat tick costs the file system: the game marker is opened once per tick, its
// content serving both the change check and whether the game runs (inotify counts the opens).
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "daemon/daemon_activities.h"
#include "fixtures/daemon_fixture.h"
#include "fixtures/game_process.h"
#include "support/virtual_clock.h"

namespace ostrune {
namespace {

// The opens of one file since the last call.
class openCounter {
 public:
  explicit openCounter(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // The closes as well: inotify folds an event into an unread one just like it.
    EXPECT_GE(inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE), 0) << path;
  }
  openCounter(const openCounter&) = delete;
  openCounter& operator=(const openCounter&) = delete;
  ~openCounter() { close(fd_); }

  int take() {
    int opens = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->mask & IN_OPEN) ++opens;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return opens;
  }

 private:
  int fd_;
};

TEST(HeartbeatReads, EachTickOpensTheGameMarkerOnce) {
  testing::virtualClock& clock = testing::keptForProcess<testing::virtualClock>();
  testing::daemonFixture fixture{"http://127.0.0.1:9", clock};
  auto context = std::make_shared<daemonContext>(fixture.u);
  ASSERT_FALSE(fixture.u.writeMarker());
  testing::liveProcess game;
  fixture.writeGameMarker(testing::markerFor(game.pid()));
  openCounter opens(fixture.paths().gameMarker);
  std::vector<int> perTick;
  clock.onSleep([&](std::chrono::nanoseconds) {
    const size_t tick = clock.waits().size();
    if (tick > 1) perTick.push_back(opens.take());
    if (tick == 4) fixture.switchOff();
  });
  heartbeat(context);
  EXPECT_EQ(perTick, (std::vector<int>{1, 1, 1}));
}

}  // namespace
}  // namespace ostrune
