// A pack server whose event stream sends one line of 10 MiB, or 16 MiB of data lines that never
// end their event: the daemon stops reading at its limit, logs the disconnect, reconnects after
// its first back-off and goes on taking events.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "daemon/daemon.h"
#include "fixtures/daemon_fixture.h"
#include "fixtures/event_stream_server.h"

namespace ostrune::testing {
namespace {

using namespace std::chrono_literals;

struct floodCase {
  const char* name;
  std::string firstStream;
  const char* disconnect;
};

TEST(StreamFaults, OverlongLineOrEventEndsTheStreamAndTheDaemonReconnects) {
  std::string unended;
  for (int i = 0; i < 4096; ++i) unended += "data: " + std::string(4090, 'x') + "\n";
  const std::vector<floodCase> cases = {
      {"a 10 MiB line", "data: " + std::string(10 << 20, 'x'),
       "SSE disconnected: event stream line too long; reconnect in 2s"},
      {"16 MiB of data lines in one event", unended,
       "SSE disconnected: event stream event too large; reconnect in 2s"},
  };
  for (const floodCase& c : cases) {
    SCOPED_TRACE(c.name);
    eventStreamServer server;
    const signingKey key = signingKey::generate();
    publishMod(server, key, 1100);
    server.script([&c](size_t index) {
      if (index == 0) return opened(c.firstStream, true);
      return opened("event: manifest_updated\ndata: r1100\n\n", true);
    });
    daemonFixture fixture(server.origin(), clock::real(), key.publicBase64());

    std::future<error> running =
        std::async(std::launch::async, [&fixture] { return runDaemon(fixture.u); });
    ASSERT_TRUE(waitUntil([&] { return fixture.hasLogged("SSE event received: manifest_updated"); },
                          "the event after the reconnect"));
    ASSERT_TRUE(waitUntil([&] { return fixture.hasLogged("signed manifest"); }, "a pass"));
    const std::vector<std::string> dropped = fixture.logged("SSE disconnected: ");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0], c.disconnect);
    EXPECT_EQ(server.streamRequests().size(), 2u);
    EXPECT_NE(running.wait_for(0s), std::future_status::ready) << "the daemon ended";
    ASSERT_TRUE(waitUntil(
        [&] {
          for (const std::string& line : fixture.logged("signed manifest")) {
            if (line.ends_with("reason=SSE manifest_updated")) return true;
          }
          return false;
        },
        "the pass for the event"));

    fixture.switchOff();
    ASSERT_EQ(running.wait_for(60s), std::future_status::ready) << "the daemon did not stop";
    EXPECT_FALSE(running.get());
  }
}

}  // namespace
}  // namespace ostrune::testing
