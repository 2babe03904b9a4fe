#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fixtures/test_keys.h"
#include "pack/keys.h"
#include "pack_workspace.h"

namespace ostrune::pack {
namespace {

unsigned permissions(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(KeyGen, WritesThePrivateKeyForTheOwnerOnlyAndThePublicKeyAsTheBuildSettingTakesIt) {
  tempDir dir;
  result<generatedKey> key = generateKeyPair(dir / "keys");
  ASSERT_TRUE(key) << key.error().message();

  EXPECT_EQ(permissions(dir / "keys"), 0700u);
  EXPECT_EQ(permissions(key->privateKeyPath), 0600u);
  EXPECT_THAT(readFile(key->privateKeyPath), StartsWith("-----BEGIN PRIVATE KEY-----\n"));

  EXPECT_EQ(readFile(key->publicKeyPath), key->publicKey + "\n");
  ASSERT_EQ(key->publicKey.size(), 60u);
  EXPECT_THAT(key->publicKey, StartsWith("MCowBQYDK2VwAyEA")) << key->publicKey;
  const std::string der = ostrune::testing::base64Decode(key->publicKey);
  ASSERT_EQ(der.size(), 44u);
  EXPECT_EQ(key->keyID, ostrune::testing::sha256Hex(der));

  result<signingKey> loaded = signingKey::load(key->privateKeyPath);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->publicDER(), der);
  result<std::string> fromFile = readPublicKey(key->publicKeyPath);
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(*fromFile, der);
}

TEST(KeyGen, NeverReplacesAnExistingPrivateKey) {
  tempDir dir;
  result<generatedKey> first = generateKeyPair(dir.path());
  ASSERT_TRUE(first);
  const std::string before = readFile(first->privateKeyPath);

  result<generatedKey> second = generateKeyPair(dir.path());
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().message(), HasSubstr(first->privateKeyPath))
      << second.error().message();
  EXPECT_EQ(readFile(first->privateKeyPath), before);
}

TEST(KeyGen, APublicKeyPathPlantedAsALinkIsNotWrittenThrough) {
  tempDir dir;
  ostrune::testing::writeFile(dir / "elsewhere", "elsewhere");
  std::filesystem::create_symlink(dir / "elsewhere", dir / std::string(kPublicKeyName));
  EXPECT_FALSE(generateKeyPair(dir.path()));
  EXPECT_EQ(readFile(dir / "elsewhere"), "elsewhere");
}

TEST(KeyGen, CommandPrintsThePublicKeyAndNeverThePrivateOne) {
  tempDir dir;
  const ostrune::testing::binaryOutcome run =
      ostrune::testing::runPackBinary({"keygen", "--out", dir / "k"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string publicKey = readFile(dir / "k/public-key.txt");
  EXPECT_THAT(run.out, HasSubstr(publicKey.substr(0, 60))) << run.out;
  EXPECT_THAT(run.out, Not(HasSubstr("PRIVATE KEY")));
  EXPECT_THAT(run.err, Not(HasSubstr("PRIVATE KEY")));

  const ostrune::testing::binaryOutcome again =
      ostrune::testing::runPackBinary({"keygen", "--out", dir / "k"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_THAT(again.err, HasSubstr(dir / "k/private-key.pem")) << again.err;
}

TEST(KeyGen, RefusesAKeyThatIsNotEd25519) {
  tempDir dir;
  ostrune::testing::writeFile(dir / "k.pem", "not a key\n");
  result<signingKey> loaded = signingKey::load(dir / "k.pem");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), dir / "k.pem" + ": not a PEM private key");
}

}  // namespace
}  // namespace ostrune::pack
