#include "protocol/event_spread.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ostrune {
namespace {

using std::chrono::seconds;

TEST(EventSpread, OnlyAWellFormedSpreadWordCountsAndItIsCutAtFiveMinutes) {
  const struct {
    std::string data;
    std::optional<seconds> spread;
  } cases[] = {
      {"2025.01.31-r1065 spread=30s", seconds(30)},
      {"spread=1s", seconds(1)},
      {"\tspread=45s\n2025.01.31-r1065", seconds(45)},
      {"spread=300s", seconds(300)},
      {"spread=301s", seconds(300)},
      {"spread=99999999999999999999999s", seconds(300)},
      // An event without a spread, or with one that is not well formed, is taken at once.
      {"2025.01.31-r1065", std::nullopt},
      {"", std::nullopt},
      {"spread=0s", std::nullopt},
      {"spread=30", std::nullopt},
      {"spread=30m", std::nullopt},
      {"spread=-5s", std::nullopt},
      {"spread=+5s", std::nullopt},
      {"spread= 30s", std::nullopt},
      {"spread=s", std::nullopt},
      {"Spread=30s", std::nullopt},
      {"xspread=30s", std::nullopt},
      {"spread=3.5s", std::nullopt},
      // The first well-formed word decides.
      {"spread=x spread=20s spread=40s", seconds(20)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eventSpread(c.data), c.spread) << c.data;
  }
}

TEST(EventSpread, TheWordReadsBackAsItsSpread) {
  for (const seconds s : {seconds(1), seconds(30), seconds(300)}) {
    EXPECT_EQ(eventSpread("2025.01.31-r1065 " + spreadWord(s)), s) << spreadWord(s);
  }
  EXPECT_EQ(spreadWord(seconds(30)), "spread=30s");
}

}  // namespace
}  // namespace ostrune
