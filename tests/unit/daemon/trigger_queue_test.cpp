#include <gtest/gtest.h>

#include <future>
#include <string>

#include "daemon/trigger_queue.h"

namespace ostrune {
namespace {

TEST(TriggerQueue, KeepsTheFirstWaitingReasonAndDropsLaterOnes) {
  triggerQueue q;
  q.trigger("SSE manifest");
  q.trigger("fallback timer");
  q.trigger("Minecraft lifecycle changed");
  EXPECT_EQ(q.take(), "SSE manifest");
  q.trigger("fallback timer");
  EXPECT_EQ(q.take(), "fallback timer");
}

TEST(TriggerQueue, AWaitingWorkerTakesTheNextOffer) {
  triggerQueue q;
  auto taken = std::async(std::launch::async, [&q] { return q.take(); });
  q.trigger("daemon start");
  EXPECT_EQ(taken.get(), "daemon start");
}

}  // namespace
}  // namespace ostrune
