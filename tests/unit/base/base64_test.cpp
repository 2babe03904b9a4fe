#include "base/base64.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>

#include "support/test_support.h"

namespace ostrune {
namespace {

using ::testing::StartsWith;

std::string hex(std::string_view bytes) {
  std::string out;
  for (const unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

TEST(Base64, ReferenceVectors) {
  const nlohmann::json vectors = testing::conformance("base64.json");
  ASSERT_FALSE(vectors.at("cases").empty());
  for (const nlohmann::json& c : vectors.at("cases")) {
    const std::string input = testing::caseBytes(c, "input");
    const result<std::string> decoded = decodeBase64(input);
    ASSERT_EQ(decoded.has_value(), c.at("ok").get<bool>()) << nlohmann::json(input).dump();
    if (decoded) {
      EXPECT_EQ(hex(*decoded), c.at("decoded_hex").get<std::string>()) << input;
    } else {
      EXPECT_THAT(decoded.error().message(), StartsWith("illegal base64 data at input byte "));
    }
  }
}

TEST(Base64, EncodesTheRfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
      {std::string_view("\x00\x00\x00\xff", 4), "AAAA/w=="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(encodeBase64(bytes), text) << text;
}

TEST(Base64, EveryLengthRoundTrips) {
  std::string bytes;
  for (int n = 0; n < 100; ++n) {
    const result<std::string> decoded = decodeBase64(encodeBase64(bytes));
    ASSERT_TRUE(decoded) << n << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, bytes);
    bytes.push_back(static_cast<char>(n * 37 + 11));
  }
}

TEST(Base64, LongTextWithLineBreaksRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>(i * 7));
  std::string wrapped;
  const std::string encoded = encodeBase64(bytes);
  for (size_t i = 0; i < encoded.size(); i += 76) wrapped += encoded.substr(i, 76) + "\r\n";
  const result<std::string> decoded = decodeBase64(wrapped);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, bytes);
}

}  // namespace
}  // namespace ostrune
