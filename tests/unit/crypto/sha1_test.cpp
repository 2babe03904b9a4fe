// Fixed vectors only, so that the same cases run against the OpenSSL and libgcrypt SHA-1.
#include "crypto/crypto.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace ostrune {
namespace {

TEST(Sha1, KnownDigests) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& [text, digest] : cases) {
    const sha1Bytes digestBytes = sha1Digest(text);
    const std::string got(reinterpret_cast<const char*>(digestBytes.data()), digestBytes.size());
    EXPECT_EQ(got, testing::unhex(digest)) << text.size() << " bytes";
  }
}

}  // namespace
}  // namespace ostrune
