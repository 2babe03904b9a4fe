#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "platform/writer_lock.h"

namespace ostrune {
namespace {

// Lock handles that count their releases.
struct countedHandles : lockHandles {
  explicit countedHandles(int& releases) : releases_(releases) {}
  ~countedHandles() override { ++releases_; }
  int& releases_;
};

singleInstance heldLock(int& releases) {
  return singleInstance(std::make_unique<countedHandles>(releases));
}

// Every way a holder ends releases the lock exactly once.
TEST(SingleInstanceHolder, ReleasesOnceHoweverItEnds) {
  struct holderCase {
    const char* what;
    void (*use)(singleInstance& lock);
  };
  const holderCase cases[] = {
      {"goes out of scope", [](singleInstance&) {}},
      {"released, then goes out of scope", [](singleInstance& l) { l.release(); }},
      {"released twice",
       [](singleInstance& l) {
         l.release();
         l.release();
       }},
      {"moved into another holder", [](singleInstance& l) { singleInstance other = std::move(l); }},
      {"assigned another lock", [](singleInstance& l) { l = singleInstance(); }},
  };
  for (const holderCase& c : cases) {
    int releases = 0;
    {
      singleInstance lock = heldLock(releases);
      c.use(lock);
    }
    EXPECT_EQ(releases, 1) << c.what;
  }
}

TEST(SingleInstanceHolder, MovedLockStaysHeldByItsNewHolder) {
  int releases = 0;
  singleInstance first = heldLock(releases);
  singleInstance second = std::move(first);
  first.release();
  EXPECT_EQ(releases, 0);
  second.release();
  EXPECT_EQ(releases, 1);
}

}  // namespace
}  // namespace ostrune
