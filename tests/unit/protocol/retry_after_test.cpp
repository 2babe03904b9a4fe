#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "base/duration.h"
#include "base/text.h"
#include "protocol/http_date.h"
#include "protocol/retry_after.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

using namespace std::chrono;
using testing::caseBytes;
using testing::conformance;

// An RFC 3339 UTC instant as the reference vectors write it: YYYY-MM-DDTHH:MM:SS[.fraction]Z.
struct instant {
  int64_t unixSeconds;
  int64_t nanos;
};

instant parseUTC(const std::string& text) {
  const auto num = [&](size_t pos, size_t len) { return std::stoll(text.substr(pos, len)); };
  const sys_days day = year(static_cast<int>(num(0, 4))) / month(static_cast<unsigned>(num(5, 2))) /
                       static_cast<unsigned>(num(8, 2));
  const int64_t seconds =
      day.time_since_epoch() / 1s + num(11, 2) * 3600 + num(14, 2) * 60 + num(17, 2);
  int64_t nanos = 0;
  if (text[19] == '.') {
    std::string digits = text.substr(20, text.size() - 21);
    digits.resize(9, '0');
    nanos = std::stoll(digits);
  }
  return {seconds, nanos};
}

wallTime wallAt(const instant& t) {
  return wallTime(duration_cast<wallTime::duration>(seconds(t.unixSeconds) + nanoseconds(t.nanos)));
}

TEST(RetryAfter, MatchesTheReferenceVectors) {
  const nlohmann::json vectors = conformance("retry_after.json");
  for (const auto& c : vectors["cases"]) {
    const std::string value = caseBytes(c, "value");
    const wallTime now = wallAt(parseUTC(c["now"]));
    const nanoseconds wait = parseRetryAfter(value, now);
    EXPECT_EQ(wait.count(), c["wait_ns"].get<int64_t>()) << value;
    EXPECT_EQ(formatDuration(wait), c["wait_text"].get<std::string>()) << value;

    const std::string matched = c["matched"];
    const auto date = parseHTTPDate(trimSpace(value));
    if (c.contains("date")) {
      ASSERT_TRUE(date) << value;
      const instant want = parseUTC(c["date"]);
      EXPECT_EQ(date->unixSeconds, want.unixSeconds) << value;
      EXPECT_EQ(date->nanos, want.nanos) << value;
    } else if (matched == "none") {
      EXPECT_FALSE(date) << value;
    }
  }
}

TEST(RetryAfter, SecondCountsBeyondTheNanosecondRangeSaturate) {
  const wallTime now = wallAt(parseUTC("2026-12-22T10:00:00Z"));
  const int64_t max = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(parseRetryAfter("9223372037", now).count(), max);
  EXPECT_EQ(parseRetryAfter("9223372036854775807", now).count(), max);
  // Beyond the 64-bit range it is no integer at all, and no date either.
  EXPECT_EQ(parseRetryAfter("9223372036854775808", now).count(), 0);
}

}  // namespace
}  // namespace ostrune
