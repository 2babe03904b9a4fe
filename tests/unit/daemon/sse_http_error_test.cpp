#include <gtest/gtest.h>

#include <chrono>

#include "daemon/event_stream.h"

namespace ostrune {
namespace {

using namespace std::chrono;

TEST(SSEHTTPError, CarriesStatusAndWaitAndSaysThem) {
  const error plain = sseHTTPError(503, nanoseconds(0));
  EXPECT_EQ(plain.message(), "SSE HTTP 503");
  EXPECT_TRUE(plain.is(errorKind::httpStatus));
  EXPECT_EQ(plain.statusCode(), 503);

  const error limited = sseHTTPError(429, 90s);
  EXPECT_EQ(limited.message(), "SSE HTTP 429 (Retry-After 1m30s)");
  EXPECT_EQ(limited.statusCode(), 429);
  EXPECT_EQ(limited.retryAfter(), 90s);

  EXPECT_EQ(sseHTTPError(429, -1s).message(), "SSE HTTP 429");
}

}  // namespace
}  // namespace ostrune
