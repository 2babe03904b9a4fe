// What publish, sign and verify refuse to do to players, and how they say it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "fixtures/test_jars.h"
#include "pack/envelope.h"
#include "pack/keys.h"
#include "pack/manifest_builder.h"
#include "pack_workspace.h"

namespace ostrune::pack {
namespace {

class PublishGuards : public ostrune::testing::packWorkspace {
 protected:
  void SetUp() override {
    packWorkspace::SetUp();
    result<generatedKey> second = generateKeyPair(dir / "key2");
    ASSERT_TRUE(second);
    firstID = keyIDOf(privateKey());
    secondID = second->keyID;
  }
  static std::string keyIDOf(const std::string& pem) {
    result<signingKey> key = signingKey::load(pem);
    return key ? keyID(key->publicDER()) : "";
  }
  std::string secondKey() const { return dir / "key2/private-key.pem"; }
  std::string envelopePath() const { return dir / "pack/manifest-v2.json"; }
  binaryOutcome publish(const std::string& revision, const std::string& key,
                        std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"publish", "--mods", dir / "mods", "--revision",
                                     revision,  "--date", "2025.01.31", "--key",
                                     key,       "--dir",  dir / "pack"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runPackInProcess(args);
  }
  // The envelope in the pack, verified with the key that `pem` holds.
  result<manifest> publishedWith(const std::string& pem) {
    result<signingKey> key = signingKey::load(pem);
    if (!key) return fail(key.error());
    return verifyEnvelope(readFile(envelopePath()), key->publicDER());
  }

  std::string firstID, secondID;
};

TEST_F(PublishGuards, AnotherKeyIsRefusedNamingBothAndTheRollbackAfterAMoveToo) {
  ASSERT_EQ(publish("1066", privateKey()).exitCode, 0);
  const std::string envelope = readFile(envelopePath());

  // The operator's slip: the pack signed with a key that no player's updater pins.
  writeModJar(dir / "mods", "alpha.jar", "alpha for 1067");
  const std::string newDigest = ostrune::testing::fileSHA256(alpha);
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--dry-run"}}) {
    const binaryOutcome wrongKey = publish("1067", secondKey(), extra);
    EXPECT_EQ(wrongKey.exitCode, 1) << wrongKey.out;
    EXPECT_THAT(wrongKey.err,
                AllOf(HasSubstr(envelopePath() + ": signed by key id " + firstID),
                      HasSubstr(secondKey() + " is key id " + secondID), HasSubstr("--new-key")))
        << wrongKey.err;
  }
  EXPECT_EQ(readFile(envelopePath()), envelope);
  EXPECT_FALSE(std::filesystem::exists(dir / ("pack/mods-v2/" + newDigest)));

  // On purpose: the pack moves to the second key.
  const binaryOutcome moved = publish("1067", secondKey(), {"--new-key"});
  ASSERT_EQ(moved.exitCode, 0) << moved.err;
  result<manifest> now = publishedWith(secondKey());
  ASSERT_TRUE(now) << now.error().message();
  EXPECT_EQ(now->Revision, 1067);
  const std::string afterMove = readFile(envelopePath());

  // An older revision with the first key is refused by the key guard and, even when the move
  // back is meant, by the revision guard: it reads the envelope whatever key signed it.
  writeModJar(dir / "mods", "alpha.jar", "alpha for 1066 again");
  const binaryOutcome back = publish("1066", privateKey());
  EXPECT_EQ(back.exitCode, 1);
  EXPECT_THAT(back.err, HasSubstr("signed by key id " + secondID)) << back.err;
  const binaryOutcome rollback = publish("1066", privateKey(), {"--new-key"});
  EXPECT_EQ(rollback.exitCode, 1);
  EXPECT_THAT(rollback.err,
              HasSubstr(envelopePath() + ": already holds revision 1067 (2025.01.31-r1067)"))
      << rollback.err;
  EXPECT_EQ(readFile(envelopePath()), afterMove);
}

TEST_F(PublishGuards, AnUnreadableEnvelopeIsReplacedOnlyWhenToldTo) {
  const struct {
    const char* what;
    std::string text;
    std::string said;
  } cases[] = {
      {"cut short", "{\"algorithm\":\"Ed25519\",\"key_id\":\"ab", "not an envelope"},
      {"no payload", "{\"algorithm\":\"Ed25519\"}", "it has no \"payload\""},
      {"payload not Base64", "{\"payload\":\"***\"}", "\"payload\" is not Base64"},
      {"payload not a manifest", "{\"payload\":\"WzFd\"}", "\"payload\" is not a manifest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_directories(dir / "pack");
    writeFile(envelopePath(), c.text);
    const binaryOutcome refused = publish("1064", privateKey());
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err, AllOf(HasSubstr(envelopePath() + ": "), HasSubstr(c.said),
                                   HasSubstr("--replace-unreadable")))
        << refused.err;
    EXPECT_EQ(readFile(envelopePath()), c.text);

    const binaryOutcome replaced = publish("1064", privateKey(), {"--replace-unreadable"});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_THAT(replaced.out, HasSubstr("replaced an unreadable envelope")) << replaced.out;
    EXPECT_TRUE(publishedWith(privateKey()));
  }
}

TEST_F(PublishGuards, SignAndVerifyNameTheKeyIDsAndABareManifest) {
  ASSERT_EQ(runPackInProcess({"build", "--mods", dir / "mods", "--revision", "1064", "--date",
                              "2025.01.31", "--out", dir / "manifest.json"})
                .exitCode,
            0);
  const binaryOutcome sign = runPackBinary({"sign", "--key", privateKey(), "--manifest",
                                            dir / "manifest.json", "--out", dir / "signed.json"});
  ASSERT_EQ(sign.exitCode, 0) << sign.err;
  EXPECT_THAT(sign.out, HasSubstr("key id " + firstID)) << sign.out;

  const binaryOutcome accepted =
      runPackBinary({"verify", "--public-key", publicKey(), dir / "signed.json"});
  EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
  EXPECT_THAT(accepted.out, HasSubstr("key id " + firstID)) << accepted.out;

  const binaryOutcome otherKey =
      runPackBinary({"verify", "--public-key", dir / "key2/public-key.txt", dir / "signed.json"});
  EXPECT_EQ(otherKey.exitCode, 1);
  EXPECT_THAT(otherKey.err,
              HasSubstr("refused: unexpected signing key: the envelope names key id " + firstID +
                        ", the public key given is key id " + secondID))
      << otherKey.err;

  const binaryOutcome bare =
      runPackBinary({"verify", "--public-key", publicKey(), dir / "manifest.json"});
  EXPECT_EQ(bare.exitCode, 1);
  EXPECT_THAT(bare.err, HasSubstr(dir / "manifest.json" + ": not an envelope: a bare manifest"))
      << bare.err;
  EXPECT_THAT(bare.err, Not(HasSubstr("unexpected signing key"))) << bare.err;

  // Signing an envelope again is named too, instead of a rule it breaks.
  const binaryOutcome twice = runPackBinary({"sign", "--key", privateKey(), "--manifest",
                                             dir / "signed.json", "--out", dir / "twice.json"});
  EXPECT_EQ(twice.exitCode, 1);
  EXPECT_THAT(twice.err, HasSubstr("already an envelope (signed by key id " + firstID))
      << twice.err;
}

// Each fault of a manifest that the updater refuses, as sign words it: the updater's own message,
// then the entry, the field and the value.
TEST_F(PublishGuards, SignNamesTheEntryFieldAndValueAtFault) {
  result<builtManifest> built = buildManifest({dir / "mods", 1064, "2025.01.31"});
  ASSERT_TRUE(built) << built.error().message();
  const nlohmann::ordered_json good = nlohmann::ordered_json::parse(built->json);
  const std::string betaDigest = ostrune::testing::fileSHA256(beta);
  using change = std::function<void(nlohmann::ordered_json&)>;
  const struct {
    change edit;
    std::string rule, fault;
  } cases[] = {
      {[](auto& m) { m["minecraft_version"] = "1.20"; }, "invalid pack protocol/revision",
       "\"minecraft_version\" is \"1.20\", not \"1.20.1\""},
      {[](auto& m) { m["project"] = "ostrune"; }, "invalid pack protocol/revision",
       "\"project\" is \"ostrune\", not \"OSTRUNE\""},
      {[](auto& m) { m["pack_protocol"] = 3; }, "invalid pack protocol/revision",
       "\"pack_protocol\" is 3, not 2"},
      {[](auto& m) { m["revision"] = 1065; }, "invalid pack protocol/revision",
       "\"modpack_version\" \"2025.01.31-r1064\" does not end with -r1065"},
      {[](auto& m) {
         m["revision"] = 1063;
         m["modpack_version"] = "2025.01.31-r1063";
       },
       "invalid pack protocol/revision", "\"revision\" 1063 is outside 1064..9007199254740991"},
      {[](auto& m) { m["mods"] = nlohmann::ordered_json::array(); },
       "invalid pack protocol/revision", "\"mods\" lists no entries"},
      {[](auto& m) { m["mods"][1]["file"] = "con.jar"; }, "invalid or duplicate mod entry",
       "\"mods\" entry 2 (id \"beta\", file \"con.jar\"): \"file\" \"con.jar\" is not a name"},
      {[](auto& m) { m["mods"][1]["file"] = "ALPHA.jar"; }, "invalid or duplicate mod entry",
       "entry 2 (id \"beta\", file \"ALPHA.jar\"): \"file\" \"ALPHA.jar\" is entry 1's "
       "\"alpha.jar\" apart from letter case"},
      // One file on NTFS, whose upper-case table makes U+017F an S.
      {[](auto& m) {
         m["mods"][0]["file"] = "s.jar";
         m["mods"][0]["url"] = fmt::format("/client-pack/mods-v2/{}/s.jar",
                                           m["mods"][0]["sha256"].template get<std::string>());
         m["mods"][1]["file"] = "\u017f.jar";
         m["mods"][1]["url"] = fmt::format("/client-pack/mods-v2/{}/\u017f.jar",
                                           m["mods"][1]["sha256"].template get<std::string>());
       },
       "invalid or duplicate mod entry",
       "entry 2 (id \"beta\", file \"\u017f.jar\"): \"file\" \"\u017f.jar\" is entry 1's \"s.jar\" "
       "apart from letter case"},
      {[](auto& m) { m["mods"][1]["id"] = "alpha"; }, "invalid or duplicate mod entry",
       "\"id\" \"alpha\" is entry 1's id too"},
      {[](auto& m) { m["mods"][1]["id"] = "Beta"; }, "invalid or duplicate mod entry",
       "\"id\" \"Beta\" is not 1 to 80 of"},
      {[](auto& m) { m["mods"][1]["version"] = 0; }, "invalid or duplicate mod entry",
       "\"version\" 0 is below 1"},
      {[](auto& m) { m["mods"][1]["size"] = 127; }, "invalid or duplicate mod entry",
       "entry 2 (id \"beta\", file \"beta.jar\"): \"size\" 127 is outside 128..4294967296"},
      {[](auto& m) { m["mods"][1]["url"] = "/client-pack/mods-v2/x/beta.jar"; },
       "invalid or duplicate mod entry",
       "\"url\" \"/client-pack/mods-v2/x/beta.jar\" is not \"/client-pack/mods-v2/" + betaDigest +
           "/beta.jar\""},
  };
  for (const auto& c : cases) {
    nlohmann::ordered_json m = good;
    c.edit(m);
    writeFile(dir / "bad.json", m.dump(2));
    const binaryOutcome sign = runPackInProcess(
        {"sign", "--key", privateKey(), "--manifest", dir / "bad.json", "--out", dir / "out.json"});
    EXPECT_EQ(sign.exitCode, 1) << c.fault;
    EXPECT_THAT(sign.err, HasSubstr(dir / "bad.json" +
                                    ": the updater would refuse this manifest: " + c.rule + ": "))
        << sign.err;
    EXPECT_THAT(sign.err, HasSubstr(c.fault)) << sign.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.json"));
  }
}

}  // namespace
}  // namespace ostrune::pack
