#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/test_keys.h"
#include "pack/envelope.h"
#include "pack/keys.h"
#include "pack/manifest_builder.h"
#include "pack_workspace.h"

namespace ostrune::pack {
namespace {

using SignVerify = packWorkspace;

TEST_F(SignVerify, SignedEnvelopePassesTheUpdatersVerificationWithThePrintedKey) {
  binaryOutcome built = runPackBinary({"build", "--mods", dir / "mods", "--revision", "1070",
                                       "--date", "2025.02.01", "--out", dir / "manifest.json"});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  binaryOutcome sign = runPackBinary({"sign", "--key", privateKey(), "--manifest",
                                      dir / "manifest.json", "--out", dir / "manifest-v2.json"});
  ASSERT_EQ(sign.exitCode, 0) << sign.err;

  result<std::string> der = readPublicKey(readFile(publicKey()));
  ASSERT_TRUE(der) << der.error().message();
  result<manifest> m = verifyEnvelope(readFile(dir / "manifest-v2.json"), *der);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Payload, readFile(dir / "manifest.json"));
  EXPECT_EQ(m->Version, "2025.02.01-r1070");
  ASSERT_EQ(m->Mods.size(), 3u);

  binaryOutcome verify =
      runPackBinary({"verify", "--public-key", publicKey(), dir / "manifest-v2.json"});
  ASSERT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_THAT(verify.out, HasSubstr(describe(*m))) << verify.out;
  EXPECT_THAT(verify.out, HasSubstr("revision 1070, version 2025.02.01-r1070, 3 entries"));
}

TEST_F(SignVerify, BuildAndPublishRefuseAPackWithoutTheCompanionUnlessToldSo) {
  std::filesystem::remove(companion);
  const std::vector<std::string> build = {"build", "--mods", dir / "mods",         "--revision",
                                          "1070",  "--out",  dir / "manifest.json"};
  const std::vector<std::string> publish = {"publish",    "--mods", dir / "mods",
                                            "--revision", "1070",   "--key",
                                            privateKey(), "--dir",  dir / "pack"};
  for (const auto& [args, written] : {std::pair{build, dir / "manifest.json"},
                                      std::pair{publish, dir / "pack/manifest-v2.json"}}) {
    SCOPED_TRACE(args[0]);
    const binaryOutcome refused = runPackBinary(args);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err, HasSubstr(dir / "mods" + ": no companion jar"));
    EXPECT_FALSE(std::filesystem::exists(written));

    std::vector<std::string> onPurpose = args;
    onPurpose.push_back("--no-companion");
    const binaryOutcome done = runPackBinary(onPurpose);
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_TRUE(std::filesystem::exists(written));

    onPurpose.back() = "--no-companion=yes";
    EXPECT_EQ(runPackBinary(onPurpose).exitCode, 2);
  }
}

TEST_F(SignVerify, SignRefusesAManifestTheUpdaterWouldRefuseAndWritesNothing) {
  const auto entry = ostrune::testing::signedEntry("a", "a.jar", std::string(200, 'a'));
  writeFile(dir / "old.json", ostrune::testing::manifestJSON(1063, {entry}));
  binaryOutcome sign = runPackBinary(
      {"sign", "--key", privateKey(), "--manifest", dir / "old.json", "--out", dir / "out.json"});
  EXPECT_EQ(sign.exitCode, 1);
  EXPECT_THAT(sign.err, HasSubstr(dir / "old.json")) << sign.err;
  EXPECT_THAT(sign.err, HasSubstr("invalid pack protocol/revision")) << sign.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "out.json"));
}

TEST_F(SignVerify, VerifyRefusesATamperedEnvelopeOrAnotherKeyWithTheUpdatersMessage) {
  result<signingKey> key = signingKey::load(privateKey());
  ASSERT_TRUE(key);
  result<builtManifest> built = buildManifest({dir / "mods", 1064, "2025.01.31"});
  ASSERT_TRUE(built);
  result<std::string> envelope = signEnvelope(*key, built->json);
  ASSERT_TRUE(envelope) << envelope.error().message();

  std::string tampered = *envelope;
  const size_t sig = tampered.find("\"signature\":\"") + 13;
  tampered[sig] = tampered[sig] == 'A' ? 'B' : 'A';
  writeFile(dir / "tampered.json", tampered);
  binaryOutcome bad = runPackBinary({"verify", "--public-key", publicKey(), dir / "tampered.json"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_THAT(bad.err, HasSubstr(dir / "tampered.json")) << bad.err;
  EXPECT_THAT(bad.err, HasSubstr("INVALID SIGNATURE")) << bad.err;

  writeFile(dir / "good.json", *envelope);
  const auto other = ostrune::testing::signingKey::generate();
  binaryOutcome otherKey =
      runPackBinary({"verify", "--public-key", other.publicBase64(), dir / "good.json"});
  EXPECT_EQ(otherKey.exitCode, 1);
  EXPECT_THAT(otherKey.err, HasSubstr("unexpected signing key")) << otherKey.err;
}

}  // namespace
}  // namespace ostrune::pack
