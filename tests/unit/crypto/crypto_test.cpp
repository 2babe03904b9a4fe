// Fixed vectors only (no key made at test time), so that the same cases run against every
// implementation of the crypto interface on every platform.
#include "crypto/crypto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/ed25519_vectors.h"
#include "support/hex.h"

namespace ostrune {
namespace {

using testing::kTest1Key;
using testing::longMessage;
using ::testing::StartsWith;
using testing::unhex;

// The 12-byte SubjectPublicKeyInfo header of an Ed25519 key.
const std::string kEd25519Header = unhex("302a300506032b6570032100");

struct verifyCase {
  const char* name;
  std::string key, message, signature;
  bool verifies;
};

TEST(Sha256, KnownDigestsAndPiecesAgree) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  sha256Stream pieces;
  for (const char* piece : {"a", "", "bc"}) pieces.update(piece);
  EXPECT_EQ(pieces.hexDigest(), sha256Hex("abc"));
  // A million 'a' in uneven pieces that cross the 64-byte block boundaries.
  sha256Stream million;
  const std::string chunk(997, 'a');
  size_t left = 1000000;
  while (left > 0) {
    const size_t n = std::min(left, chunk.size());
    million.update(std::string_view(chunk).substr(0, n));
    left -= n;
  }
  EXPECT_EQ(million.hexDigest(),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

const std::string kTest1Signature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
    "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
// An identity encoding as R with S = 0: [0]B - [k]A is the identity for a key of order 1.
const std::string kIdentityR = "0100000000000000000000000000000000000000000000000000000000000000";
const std::string kZeroS = "0000000000000000000000000000000000000000000000000000000000000000";

std::vector<verifyCase> verifyCases() {
  const std::string test1024Message = unhex(
      "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f"
      "77b1e355f6c50544e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b27"
      "0b20329d658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1"
      "998bd177e93a7363c344fe6b199ee5d02e82d522c4feba15452f80288a821a579116ec6dad2b3b310da903401aa6"
      "2100ab5d1a36553e06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbefefd75499da96"
      "bd68a8a97b928a8bbc103b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204ed3455c68c83f4a41da4af2b"
      "74ef5c53f1d8ac70bdcb7ed185ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2d17b"
      "a70eb6248e594e1a2297acbbb39d502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bd"
      "e1a9187ebb6092cf67bf2b13fd65f27088d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63b"
      "cbcc2732e69485bbc9c90bfbd62481d9089beccf80cfe2df16a2cf65bd92dd597b0707e0917af48bbb75fed413d2"
      "38f5555a7a569d80c3414a8d0859dc65a46128bab27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d"
      "83d1255dc51addd3b75a2b1ae0784504df543af8969be3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9"
      "af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb751fb73e666c6c655ade8297297d07ad1ba5e43f1bca3"
      "2301651339e22904cc8c42f58c30c04aafdb038dda0847dd988dcda6f3bfd15c4b4c4525004aa06eeff8ca61783a"
      "acec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34dff7310fdc82aebfd904b01e1dc54b2927094b"
      "2db68d6f903b68401adebf5a7e08d78ff4ef5d63653a65040cf9bfd4aca7984a74d37145986780fc0b16ac451649"
      "de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e488acba6b965610b5480109c8b17b"
      "80e1b7b750dfc7598d5d5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504cc"
      "c493d97e6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5fb93246f6b1116398a346"
      "f1a641f3b041e989f7914f90cc2c7fff357876e506b50d334ba77c225bc307ba537152f3f1610e4eafe595f6d9d9"
      "0d11faa933a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380db2eaaa707b4c"
      "4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8cac60c905c"
      "15fc910840b94c00a0b9d0");
  const std::string sha512OfAbc = unhex(
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
      "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  return {
      // RFC 8032, section 7.1.
      {"TEST 1", kTest1Key, "", kTest1Signature, true},
      {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "\x72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00",
       true},
      {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "\xaf\x82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
       "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a",
       true},
      {"TEST 1024", "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
       test1024Message,
       "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350"
       "aa5371b1508f9f4528ecea23c436d94b5e8fcd4f681e30a6ac00a9704a188a03",
       true},
      {"TEST SHA(abc)", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
       sha512OfAbc,
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
       "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704",
       true},
      // Past the 64 KiB that a message in one S-expression atom can hold, and the largest payload.
      {"64 KiB", kTest1Key, longMessage(65536),
       "f3611ce534728ede8971e6ad2c41bbcbd5b9be83e3e622f2c0ca8aa3af3fd4c6"
       "e80a687856229ab34f1b03daaa93ebd072532a1e3d6022db172ee9747ac5200f",
       true},
      {"2 MiB", kTest1Key, longMessage(testing::kLongMessageBytes), testing::kLongMessageSignature,
       true},
      {"2 MiB, last byte changed", kTest1Key, longMessage(testing::kLongMessageBytes - 1) + "x",
       testing::kLongMessageSignature, false},
      // S + L verifies the same equation but is not the canonical S.
      {"S + L", kTest1Key, "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
       "4c8c7872aa064e049dbb3013fbf29380d25bf5f0595bbe24655141438e7a101b",
       false},
      {"signature 63 bytes", kTest1Key, "", kTest1Signature.substr(0, 126), false},
      {"signature 65 bytes", kTest1Key, "", kTest1Signature + "00", false},
      {"empty signature", kTest1Key, "", "", false},
      // Keys of small order: the cofactorless equation holds with R the identity and S = 0,
      // whatever the message, also for the non-canonical y = p + 1 and a sign bit on x = 0.
      {"identity key", kIdentityR, "any message", kIdentityR + kZeroS, true},
      {"identity key, y = p + 1",
       "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "m", kIdentityR + kZeroS,
       true},
      {"identity key, sign bit on x = 0",
       "0100000000000000000000000000000000000000000000000000000000000080", "m", kIdentityR + kZeroS,
       true},
      {"identity key, R not canonical", kIdentityR, "m",
       "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f" + kZeroS, false},
      {"key not on the curve (y = 2)",
       "0200000000000000000000000000000000000000000000000000000000000000", "m", kIdentityR + kZeroS,
       false},
  };
}

TEST(Ed25519, VerifiesExactlyTheCasesOpenSSLAccepts) {
  for (const verifyCase& c : verifyCases()) {
    const result<publicKey> key = parsePublicKey(kEd25519Header + unhex(c.key));
    ASSERT_TRUE(key) << c.name << ": " << key.error().message();
    ASSERT_TRUE(key->isEd25519()) << c.name;
    const std::string signature = unhex(c.signature);
    EXPECT_EQ(key->verifyEd25519(c.message, signature), c.verifies) << c.name;
    if (!c.verifies || signature.empty()) continue;
    for (const size_t bit : {0, 255, 256, 511}) {
      std::string changed = signature;
      changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (1 << (bit % 8)));
      EXPECT_FALSE(key->verifyEd25519(c.message, changed)) << c.name << ", bit " << bit;
    }
  }
}

TEST(PublicKey, OtherKeyTypesParseButAreNotEd25519) {
  const std::pair<const char*, const char*> keys[] = {
      {"RSA",
       "30819f300d06092a864886f70d010101050003818d0030818902818100cff0264842c8a1765d6a19f199481fef"
       "29e14a718eb1b9c9db83f9bd8352783e7df340da3ee5c0c1afdee566029fad8328fac5fcf0a426488f2215323b"
       "ccb299c4a96c26472b3a38a6106235f41578f0a1c6d359b49f6bab9a8ea6f3659705fc5a51e997f4f4a4b854b0"
       "213cd6076c4f2c0e04e5ffb35cdf92bd995c318445bb0203010001"},
      {"EC P-256",
       "3059301306072a8648ce3d020106082a8648ce3d0301070342000412c20ac34384a5646fa7d2a72518c2fda33d"
       "119333d1fcdce878aef2d19aa7361fdf43f9e73a16977ef31e0167a51d124b5d0b55a6fa1ae80a6a8903e445ed"
       "d7"},
      {"X25519",
       "302a300506032b656e032100b2258254bdbb8fe5018d9c489a64b164c4599dd408a6b7e3effe4ed6a9"
       "b15d68"},
      {"X448",
       "3042300506032b656f0339003673e7c747b52f2625ce1fcdefc90f67bba40a316b751faba3c489f67c08540187"
       "a5f8f8d08906e2f77a5c9b1c9b1b0a2522d8cae94ecc84"},
      {"Ed448",
       "3043300506032b6571033a00bb8f6ef6985cc23f1a1b6360b48a0d8d656fd0584414da805b98d3e99265fd227e"
       "0ff04006671f825ba93502f5041e8d20045d8376edf28580"},
  };
  for (const auto& [type, der] : keys) {
    const result<publicKey> key = parsePublicKey(unhex(der));
    ASSERT_TRUE(key) << type << ": " << key.error().message();
    EXPECT_FALSE(key->isEd25519()) << type;
  }
  const result<publicKey> ed25519 = parsePublicKey(kEd25519Header + unhex(kTest1Key));
  ASSERT_TRUE(ed25519);
  EXPECT_TRUE(ed25519->isEd25519());
}

TEST(PublicKey, MalformedDerIsTheParsersError) {
  const std::string der = kEd25519Header + unhex(kTest1Key);
  const std::pair<const char*, std::string> malformed[] = {
      {"empty", ""},
      {"one byte short", der.substr(0, 43)},
      {"first byte missing", der.substr(1)},
      {"text", "not a key at all"},
      {"outer tag not a sequence", "\x31" + der.substr(1)},
      {"Ed25519 with NULL parameters", unhex("302c300706032b65700500032100") + unhex(kTest1Key)},
      {"Ed25519 key of 31 bytes", unhex("3029300506032b6570032000") + unhex(kTest1Key).substr(1)},
      {"X25519 key of 31 bytes", unhex("3029300506032b656e032000") + unhex(kTest1Key).substr(1)},
      {"unknown algorithm", unhex("302a300506032b6563032100") + unhex(kTest1Key)},
      {"outer length past the end", unhex("302b") + der.substr(2)},
  };
  for (const auto& [name, bytes] : malformed) {
    const result<publicKey> key = parsePublicKey(bytes);
    ASSERT_FALSE(key) << name;
    EXPECT_THAT(key.error().message(), StartsWith("x509: cannot parse public key: ")) << name;
  }
  const result<publicKey> trailing = parsePublicKey(der + '\0');
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message(), "x509: trailing data after the public key");
}

}  // namespace
}  // namespace ostrune
