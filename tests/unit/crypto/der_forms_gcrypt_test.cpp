// OpenSSL also reads BER forms of a SubjectPublicKeyInfo; the libgcrypt build reads DER only, the
// form the pinned key is given in, so each of these is the parser's error there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "support/hex.h"

namespace ostrune {
namespace {

using ::testing::StartsWith;
using testing::unhex;

TEST(DerForms, OnlyTheDerEncodingIsRead) {
  const std::string key = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  const std::pair<const char*, std::string> forms[] = {
      {"long-form outer length", "30812a300506032b6570032100" + key},
      {"long-form key length", "302b300506032b657003812100" + key},
      {"indefinite outer length", "3080300506032b6570032100" + key + "0000"},
      {"unused bits in the key", "302a300506032b6570032101" + key},
      {"constructed bit string", "302c300506032b6570232303210000" + key},
  };
  ASSERT_TRUE(parsePublicKey(unhex("302a300506032b6570032100" + key)));
  for (const auto& [name, hex] : forms) {
    const result<publicKey> parsed = parsePublicKey(unhex(hex));
    ASSERT_FALSE(parsed) << name;
    EXPECT_THAT(parsed.error().message(), StartsWith("x509: cannot parse public key: "))
        << name << ": " << parsed.error().message();
  }
}

}  // namespace
}  // namespace ostrune
