// Checks of the writer lock's outcomes, shared by the Linux tests and the Windows tests.
#pragma once

#include <gtest/gtest.h>

#include "platform/writer_lock.h"

namespace ostrune {

inline void expectObtained(const singleInstance& lock) {
  EXPECT_FALSE(lock.busy);
  EXPECT_FALSE(lock.err) << lock.err.message();
}

inline void expectBusy(const singleInstance& lock) {
  EXPECT_TRUE(lock.busy);
  EXPECT_FALSE(lock.err) << lock.err.message();
}

}  // namespace ostrune
