// The end of the session and WM_CLOSE, sent by another program to the daemon's hidden window,
// stop the daemon as switching it off does.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

#include "daemon_live.h"
#include "platform/platform.h"
#include "platform/writer_lock.h"
#include "support/child_process_windows.h"
#include "support/loopback_server.h"
#include "support/user_proxy_settings_windows.h"

namespace ostrune {
namespace {

TEST_F(DaemonLive, TheEndOfTheSessionOrACloseMessageFromAnotherProgramStopsIt) {
  struct request {
    const wchar_t* mode;  // of the second program
    std::string name;
  };
  const request requests[] = {{L"close-window", "WM_CLOSE"}, {L"end-session", "WM_ENDSESSION"}};
  const std::wstring self = std::to_wstring(currentProcessId());
  size_t started = 0;
  for (const request& r : requests) {
    running = std::async(std::launch::async, [this] { return runDaemon(fixture.u); });
    testing::waitUntil(
        [&] { return fixture.logged("native background updater started").size() > started; },
        "the daemon to start");
    ++started;

    testing::windowsChild sender(std::wstring(r.mode) + L" " + self);
    if (r.name == "WM_CLOSE") {
      EXPECT_EQ(sender.readLine(), "posted");
    } else {
      EXPECT_EQ(sender.readLine(), "query 1") << "the session may end";
      EXPECT_EQ(sender.readLine(), "ended");
      // The answer came only once the stop was done: the system may end the process after it.
      EXPECT_FALSE(std::filesystem::exists(fixture.paths().markerFile));
      EXPECT_EQ(fixture.logged("daemon stopped: ").size(), started);
    }
    ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready) << r.name;
    EXPECT_FALSE(running.get()) << r.name;
    EXPECT_FALSE(std::filesystem::exists(fixture.paths().markerFile)) << r.name;
    const std::vector<std::string> stops = fixture.logged("daemon stopped: ");
    ASSERT_EQ(stops.size(), started) << r.name;
    EXPECT_EQ(stops.back(), "daemon stopped: " + r.name + " received");
    singleInstance again = acquireSingleInstance(fixture.paths().gameDir);
    EXPECT_FALSE(again.busy || again.err) << r.name;
    again.release();
  }
}

// The pack server's requests wait for the user's auto-config script, which loops for ever: a
// close message still stops the daemon, whose waits end with its cancellation.
TEST(DaemonStopWindows, ACloseMessageStopsADaemonWaitingForAnAutoConfigScript) {
  testing::loopbackServer scripts;
  scripts->Get("/loop.pac", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("function FindProxyForURL(url, host) { while (true) {} }",
                    "application/x-ns-proxy-autoconfig");
  });
  scripts.start();
  const testing::userProxySettings settings(
      testing::userProxySettings::script | testing::userProxySettings::direct, "", "",
      scripts.url("/loop.pac"));
  // A name, not loopback: only then is the system's proxy asked.
  testing::daemonFixture fixture{"http://pack.invalid:8080", clock::real()};
  std::future<error> running = std::async(std::launch::async, [&] { return runDaemon(fixture.u); });
  testing::waitUntil([&] { return fixture.hasLogged("native background updater started"); },
                     "the daemon to start");
  testing::windowsChild sender(L"close-window " + std::to_wstring(currentProcessId()));
  EXPECT_EQ(sender.readLine(), "posted");
  ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(running.get());
  EXPECT_EQ(fixture.logged("daemon stopped: "),
            std::vector<std::string>{"daemon stopped: WM_CLOSE received"});
}

}  // namespace
}  // namespace ostrune
