// The shared signing and jar fixtures produce what they promise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/test_jars.h"
#include "fixtures/test_keys.h"
#include "signed/zip_listing.h"
#include "support/test_support.h"

namespace ostrune::testing {
namespace {

using ::testing::StartsWith;

TEST(SigningFixture, KeyHasTheBuildSettingShape) {
  const signingKey key = signingKey::generate();
  EXPECT_EQ(key.publicDER().size(), 44u);
  const std::string b64 = key.publicBase64();
  EXPECT_EQ(b64.size(), 60u);
  EXPECT_THAT(b64, StartsWith("MCowBQYDK2VwAyEA")) << b64;
  EXPECT_EQ(key.keyID(), sha256Hex(key.publicDER()));
  EXPECT_EQ(key.sign("payload").size(), 64u);
}

TEST(SigningFixture, EnvelopeCarriesThePayloadAndItsSignature) {
  const signingKey key = signingKey::generate();
  const auto doc = nlohmann::json::parse(key.envelope("{\"x\":1}"));
  EXPECT_EQ(doc.at("algorithm"), "Ed25519");
  EXPECT_EQ(doc.at("key_id"), key.keyID());
  EXPECT_EQ(base64Decode(doc.at("payload").get<std::string>()), "{\"x\":1}");
  EXPECT_EQ(base64Decode(doc.at("signature").get<std::string>()), key.sign("{\"x\":1}"));
}

TEST(JarFixture, ModJarListsTheDescriptorAndIsLargeEnough) {
  tempDir dir;
  writeJar(dir / "a.jar");
  EXPECT_GE(readFile(dir / "a.jar").size(), 128u);
  const result<readableFile> jar = readableFile::open(dir / "a.jar");
  ASSERT_TRUE(jar) << jar.error().message();
  std::vector<std::string> names;
  EXPECT_FALSE(visitZipEntryNames(*jar, [&](std::string_view n) { names.emplace_back(n); }));
  EXPECT_EQ(names, (std::vector<std::string>{"META-INF/mods.toml", "padding.bin"}));
  EXPECT_NE(modJarBytes("one"), modJarBytes("two"));
  EXPECT_EQ(modJarBytes("one"), modJarBytes("one"));
  EXPECT_EQ(fileSHA256(dir / "a.jar"), sha256Hex(modJarBytes()));
}

}  // namespace
}  // namespace ostrune::testing
