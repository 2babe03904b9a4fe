// The crypto interface with keys made at test time, as the pack tool makes them.
#include "crypto/crypto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/test_keys.h"

namespace ostrune {
namespace {

using ::testing::StartsWith;

TEST(GeneratedKeys, VerifyOnlyWhatTheKeySigned) {
  const testing::signingKey signer = testing::signingKey::generate();
  const result<publicKey> key = parsePublicKey(signer.publicDER());
  ASSERT_TRUE(key);
  const std::string sig = signer.sign("payload bytes");
  EXPECT_TRUE(key->verifyEd25519("payload bytes", sig));
  EXPECT_FALSE(key->verifyEd25519("payload byteS", sig));
  EXPECT_FALSE(key->verifyEd25519("payload bytes", sig.substr(0, 63)));
  const result<publicKey> other = parsePublicKey(testing::signingKey::generate().publicDER());
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->verifyEd25519("payload bytes", sig));
}

TEST(GeneratedKeys, OtherKeyTypesParseButAreNotEd25519) {
  for (const char* type : {"rsa", "ec"}) {
    const result<publicKey> key = parsePublicKey(testing::otherPublicDER(type));
    ASSERT_TRUE(key) << type << ": " << key.error().message();
    EXPECT_FALSE(key->isEd25519()) << type;
  }
}

TEST(GeneratedKeys, MalformedDerIsTheParsersError) {
  const std::string der = testing::signingKey::generate().publicDER();
  const std::string malformed[] = {"", der.substr(0, 43), der.substr(1), "not a key at all"};
  for (const std::string& bytes : malformed) {
    const result<publicKey> key = parsePublicKey(bytes);
    ASSERT_FALSE(key) << testing::sha256Hex(bytes);
    EXPECT_THAT(key.error().message(), StartsWith("x509: cannot parse public key: "))
        << key.error().message();
  }
  const result<publicKey> trailing = parsePublicKey(der + '\0');
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message(), "x509: trailing data after the public key");
}

}  // namespace
}  // namespace ostrune
