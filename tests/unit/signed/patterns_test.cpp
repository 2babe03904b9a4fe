#include "signed/patterns.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/base64.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

TEST(Patterns, ReferenceVectors) {
  const std::pair<std::string, std::function<bool(std::string_view)>> patterns[] = {
      {"file_name", matchesFileNamePattern},
      {"reserved_name", matchesReservedNamePattern},
      {"id", matchesIDPattern},
      {"digest", matchesDigestPattern},
      {"pack_version", matchesPackVersionPattern},
  };
  const nlohmann::json vectors = testing::conformance("patterns.json");
  ASSERT_FALSE(vectors.at("cases").empty());
  for (const nlohmann::json& c : vectors.at("cases")) {
    const std::string text = testing::caseBytes(c, "text");
    for (const auto& [name, matches] : patterns) {
      EXPECT_EQ(matches(text), c.at("matches").at(name).get<bool>())
          << name << " " << encodeBase64(text);
    }
  }
}

}  // namespace
}  // namespace ostrune
