#include <gtest/gtest.h>

#include <thread>

#include "base/cancel.h"

namespace ostrune {
namespace {

TEST(CancelToken, FiresOnceAndTellsSubscribersOnce) {
  cancelToken token;
  int calls = 0;
  auto sub = token.onFire([&] { ++calls; });
  EXPECT_FALSE(token.fired());
  token.fire();
  token.fire();
  EXPECT_TRUE(token.fired());
  EXPECT_EQ(calls, 1);
  int late = 0;
  auto lateSub = token.onFire([&] { ++late; });
  EXPECT_EQ(late, 1);  // already fired: runs at once
}

TEST(CancelToken, UnsubscribedCallbackNeverRuns) {
  cancelToken token;
  bool called = false;
  {
    auto sub = token.onFire([&] { called = true; });
  }
  token.fire();
  EXPECT_FALSE(called);
}

TEST(CancelToken, WaitEndsWhenFiredEvenForTheLongestWait) {
  cancelToken token;
  std::thread firer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    token.fire();
  });
  // A wait of the largest duration must neither overflow into "already over" nor hang.
  EXPECT_TRUE(token.waitFor(std::chrono::nanoseconds::max()));
  firer.join();
}

TEST(CancelToken, WaitRunsOutWhenNotFiredAndNeverBeforeItsTime) {
  cancelToken token;
  EXPECT_FALSE(token.waitFor(std::chrono::milliseconds(1)));
  EXPECT_FALSE(cancelToken::never().fired());
  // Waits of a fraction of the system's timer unit: the periodic ticks built on them must not
  // run early.
  for (const auto d : {std::chrono::microseconds(1500), std::chrono::microseconds(20300)}) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(token.waitFor(d));
    EXPECT_GE(std::chrono::steady_clock::now() - started, d);
  }
}

}  // namespace
}  // namespace ostrune
