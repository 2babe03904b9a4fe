// The pool's rules on slots that pretend to cache a connection (an open socket counted); a slot
// without one reads openSockets 0, which is how a new slot shows.
#include "net/connection_pool_curl.h"

#include <gtest/gtest.h>

namespace ostrune {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<curlSlot> withConnection(connectionPool& pool, const std::string& key) {
  auto slot = pool.take(key);
  slot->openSockets = 1;
  return slot;
}

TEST(ConnectionPool, LendsTheMostRecentIdleSlotAndKeepsTwoPerKey) {
  connectionPool pool;
  auto a1 = withConnection(pool, "a");
  auto a2 = withConnection(pool, "a");
  auto a3 = withConnection(pool, "a");
  curlSlot* first = a1.get();
  curlSlot* second = a2.get();
  pool.give(std::move(a1));
  pool.give(std::move(a2));
  pool.give(std::move(a3));  // over the limit for "a": closed

  auto got = pool.take("a");
  EXPECT_EQ(got.get(), second);
  auto next = pool.take("a");
  EXPECT_EQ(next.get(), first);
  EXPECT_EQ(pool.take("a")->openSockets, 0);
  EXPECT_EQ(pool.take("b")->openSockets, 0);
}

TEST(ConnectionPool, ClosesTheLongestIdleSlotOverFourInAll) {
  connectionPool pool;
  std::vector<curlSlot*> given;
  for (const char* key : {"a", "b", "c", "d", "e"}) {
    auto slot = withConnection(pool, key);
    given.push_back(slot.get());
    pool.give(std::move(slot));
  }
  EXPECT_EQ(pool.take("a")->openSockets, 0);
  for (size_t i = 1; i < given.size(); ++i) {
    auto slot = pool.take(std::string(1, static_cast<char>('a' + i)));
    EXPECT_EQ(slot.get(), given[i]) << i;
  }
}

TEST(ConnectionPool, ClosesSlotsIdleForTheTimeout) {
  connectionPool pool(idleLimits{.total = 4, .perKey = 2, .idleTimeout = 0ns});
  pool.give(withConnection(pool, "a"));
  EXPECT_EQ(pool.take("a")->openSockets, 0);
}

TEST(ConnectionPool, KeepsNoSlotWithoutAConnection) {
  connectionPool pool;
  auto empty = pool.take("a");
  pool.give(std::move(empty));
  auto live = withConnection(pool, "a");
  curlSlot* kept = live.get();
  pool.give(std::move(live));
  // Only the slot with a connection waits; a second take finds nothing more.
  auto first = pool.take("a");
  EXPECT_EQ(first.get(), kept);
  EXPECT_EQ(pool.take("a")->openSockets, 0);
}

}  // namespace
}  // namespace ostrune
