#include <gtest/gtest.h>

#include "base/duration.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

using testing::caseBytes;
using testing::conformance;

TEST(Duration, PrintsLikeTheReferenceVectors) {
  const auto vectors = conformance("durations.json");
  for (const auto& c : vectors["cases"]) {
    const auto ns = std::chrono::nanoseconds(c["nanoseconds"].get<int64_t>());
    EXPECT_EQ(formatDuration(ns), caseBytes(c, "text")) << ns.count();
  }
}

TEST(UnicodeSpace, MatchesTheReferenceVectors) {
  const auto vectors = conformance("unicode_space.json");
  for (const auto& c : vectors["cases"]) {
    const std::string kind = c["kind"];
    if (kind == "space_list") {
      std::vector<char32_t> mine;
      for (char32_t r = 0; r <= 0x10FFFF; ++r) {
        if (isSpace(r)) mine.push_back(r);
      }
      std::vector<char32_t> want;
      for (const auto& cp : c["code_points"]) want.push_back(cp.get<char32_t>());
      EXPECT_EQ(mine, want);
    } else if (kind == "is_space") {
      EXPECT_EQ(isSpace(c["code_point"].get<char32_t>()), c["is_space"].get<bool>())
          << c["code_point"];
    } else if (kind == "trim") {
      EXPECT_EQ(trimSpace(caseBytes(c, "text")), caseBytes(c, "result"));
    } else if (kind == "fields") {
      const std::string text = caseBytes(c, "text");
      std::vector<std::string> want;
      if (c.contains("fields_b64")) {
        for (const auto& f : c["fields_b64"])
          want.push_back(testing::base64Decode(f.get<std::string>()));
      } else {
        for (const auto& f : c["fields"]) want.push_back(f);
      }
      const auto got = fields(text);
      EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), want) << text;
    }
  }
}

TEST(ParseInt, MatchesTheReferenceVectors) {
  const auto vectors = conformance("parse_int.json");
  for (const auto& c : vectors["cases"]) {
    const std::string text = caseBytes(c, "text");
    const parsedInt got = parseInt64(text);
    ASSERT_EQ(got.value.has_value(), c["ok"].get<bool>()) << text;
    if (got.value) {
      EXPECT_EQ(*got.value, c["value"].get<int64_t>()) << text;
    } else {
      EXPECT_EQ(got.err == parseIntError::range ? "range" : "syntax", c["error"]) << text;
    }
  }
}

TEST(Lower, MatchesTheReferenceVectors) {
  const auto vectors = conformance("lower.json");
  for (const auto& c : vectors["cases"]) {
    EXPECT_EQ(toLower(caseBytes(c, "text")), caseBytes(c, "lower")) << c.dump();
  }
}

// The simple mapping, one character to one: what NTFS's upper-case table holds.
TEST(Upper, MapsEachCharacterToItsSimpleUpperCase) {
  struct upperCase {
    std::string text;
    std::string upper;
  };
  const upperCase cases[] = {
      {"mod-1.2_x.jar", "MOD-1.2_X.JAR"},
      {"\u017f.jar", "S.JAR"},           // long s: lower-cases to itself, upper-cases to S
      {"\u212a.jar", "\u212a.JAR"},      // Kelvin sign: already upper case
      {"\u0131", "I"},                   // dotless i
      {"\u00b5\u03c2", "\u039c\u03a3"},  // micro sign, final sigma
      {"\u01c5", "\u01c4"},              // title case Dz
      {"\u1fb3\u1f80", "\u1fbc\u1f88"},  // iota subscript: the simple mapping, not "AI"
      {"\u00df\ufb00", "\u00df\ufb00"},  // no simple upper case (only a full one of two)
      {"\u0438\u0433\u0440\u043e\u043a", "\u0418\u0413\u0420\u041e\u041a"},
      {"\U00010428", "\U00010400"},  // Deseret, beyond the basic plane
      {"a\xff"
       "b",
       "A\uFFFDB"},  // an invalid byte
  };
  for (const upperCase& c : cases) EXPECT_EQ(toUpper(c.text), c.upper) << c.text;
}

TEST(TimeFormats, MatchTheReferenceVectors) {
  const auto vectors = conformance("times.json");
  for (const auto& c : vectors["cases"]) {
    // The clock counts nanoseconds in 64 bits (about 1678 to 2262); instants outside that range
    // cannot be the current time, so they are not formatted here.
    const int64_t seconds = c["unix_seconds"].get<int64_t>();
    if (seconds < -9'000'000'000LL || seconds > 9'000'000'000LL) continue;
    const wallTime t{std::chrono::duration_cast<wallTime::duration>(
        std::chrono::seconds(c["unix_seconds"].get<int64_t>()) +
        std::chrono::nanoseconds(c["nanos"].get<int64_t>()))};
    EXPECT_EQ(formatRFC3339NanoUTC(t), c["rfc3339"]);
    EXPECT_EQ(unixMillis(t), c["unix_millis"].get<int64_t>());
  }
}

}  // namespace
}  // namespace ostrune
