// The daemon in real time against a stream that stays open; shared by the tests that look at it
// the same way on every system and those that look at it through one system's own means.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>

#include "base/config.h"
#include "daemon/daemon.h"
#include "fixtures/daemon_fixture.h"
#include "fixtures/event_stream_server.h"
#include "updater/settings.h"

namespace ostrune {

// The ids of this process's threads that run at background priority (the lowest CPU priority,
// and idle I/O where the system has it), and the calling thread's id, each in the system's terms.
std::set<std::string> backgroundThreads();
std::string currentThreadId();

// The daemon in real time, on a thread of its own, against a stream that stays open: what the
// heartbeat does every 2 seconds.
class DaemonLive : public ::testing::Test {
 protected:
  DaemonLive() {
    server.script([](size_t) { return testing::opened(": open\n\n", true); });
  }

  void start() {
    running = std::async(std::launch::async, [this] { return runDaemon(fixture.u); });
    testing::waitUntil([this] { return fixture.hasLogged("SSE connected"); }, "the stream to open");
  }
  // Switches background updating off and waits until the daemon has stopped.
  error stop() {
    fixture.switchOff();
    if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the daemon did not stop";
      return error::make("still running");
    }
    return running.get();
  }
  size_t manifestRequests() const { return server.requestCount(config::kManifestPath); }
  std::string marker() const { return testing::readFile(fixture.paths().markerFile); }

  testing::eventStreamServer server;
  testing::signingKey key = testing::signingKey::generate();
  testing::daemonFixture fixture{server.origin(), clock::real(), key.publicBase64()};
  std::future<error> running;
};

}  // namespace ostrune
