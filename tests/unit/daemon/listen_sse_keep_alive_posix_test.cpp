// The event stream's connection probes the server when it has been idle a minute, seen on the
// socket itself.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/config.h"
#include "daemon/event_stream.h"
#include "fixtures/daemon_fixture.h"
#include "fixtures/event_stream_server.h"
#include "support/socket_probe_posix.h"
#include "support/virtual_clock.h"

namespace ostrune {
namespace {

TEST(ListenSSEKeepAlive, OpenStreamProbesItsConnectionAfterAMinuteIdle) {
  testing::eventStreamServer server;
  server.script([](size_t) { return testing::opened(": hello\n", true); });
  testing::daemonFixture fixture{server.origin(), testing::keptForProcess<testing::virtualClock>()};
  const cancelToken cancel;
  auto outcome = std::async(std::launch::async, [&] {
    return listenSSE(fixture.u, cancel, server.origin() + std::string(config::kEventsPath),
                     [](const std::string&, const std::string&) {});
  });
  testing::waitUntil([&] { return fixture.hasLogged("SSE connected"); }, "the stream to open");
  const int port = std::stoi(server.origin().substr(server.origin().rfind(':') + 1));
  const std::vector<int> fds = testing::socketsConnectedTo(port);
  ASSERT_EQ(fds.size(), 1u);
  const testing::keepAliveState k = testing::keepAliveOf(fds.front());
  EXPECT_NE(k.on, 0);
  EXPECT_EQ(k.idleSeconds, 60);
  EXPECT_EQ(k.intervalSeconds, 10);
  cancel.fire();
  EXPECT_TRUE(outcome.get().second.is(errorKind::cancelled));
}

}  // namespace
}  // namespace ostrune
