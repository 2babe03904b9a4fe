#include "pack/pack_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixtures/test_keys.h"
#include "base/base64.h"

namespace ostrune::pack {
namespace {

// The version label of an envelope, read as the updater reads its members, without the signature.
TEST(EnvelopeVersion, ReadsTheLabelAsTheUpdaterReadsTheManifest) {
  const auto key = ostrune::testing::signingKey::generate();
  const auto unsignedEnvelope = [](const std::string& payload) {
    return R"({"algorithm":"Ed25519","payload":")" + encodeBase64(payload) + R"("})";
  };
  const struct {
    const char* what;
    std::string envelope;
    std::optional<std::string> want;
  } cases[] = {
      {"a signed manifest", key.envelope(ostrune::testing::manifestJSON(1065, {})),
       "2025.01.31-r1065"},
      {"a key in another letter case", unsignedEnvelope(R"({"MODPACK_VERSION":"x-r1"})"), "x-r1"},
      {"the last of two members",
       unsignedEnvelope(R"({"modpack_version":"a","modpack_version":"b"})"), "b"},
      {"no label", unsignedEnvelope(R"({"revision":1064})"), std::nullopt},
      {"a label that is not a text", unsignedEnvelope(R"({"modpack_version":1})"), std::nullopt},
      {"a payload that is not JSON", unsignedEnvelope("{"), std::nullopt},
      {"a payload that is not Base64", R"({"payload":"%%"})", std::nullopt},
      {"no payload", R"({"algorithm":"Ed25519"})", std::nullopt},
      {"not JSON", "manifest", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(envelopeVersion(c.envelope), c.want) << c.what;
}

}  // namespace
}  // namespace ostrune::pack
