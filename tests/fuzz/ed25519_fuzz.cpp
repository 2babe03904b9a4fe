// The libgcrypt public-key reader and Ed25519 verification against OpenSSL's, which the Linux
// build uses: both must accept and refuse the same keys and signatures. The first byte picks
// what the rest is: a DER key, or a key, signature and message built with the edge cases that
// separate verifiers (S >= L, non-canonical and small-order points, long messages).
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/crypto.h"

namespace {

using namespace ostrune;

using bytes32 = std::array<unsigned char, 32>;
using pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using mdContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

const std::string kHeader("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);

// The eight points of small order, canonically encoded.
constexpr unsigned char kSmallOrder[8][32] = {
    {0x01},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0x00},
    {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
     0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
     0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
     0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
     0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
     0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0xfa},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
     0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
     0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
     0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
     0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x85},
};

// L, the order of the base point, little-endian.
constexpr bytes32 kOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                            0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

[[noreturn]] void disagree(const char* what) {
  std::fprintf(stderr, "libgcrypt and OpenSSL disagree: %s\n", what);
  __builtin_trap();
}

// a += b, little-endian, modulo 2^256: S + L for a signed S, any other S for a random one.
void addLittleEndian(unsigned char* a, const unsigned char* b) {
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    carry += a[i] + b[i];
    a[i] = static_cast<unsigned char>(carry);
    carry >>= 8;
  }
}

// p + t with a sign bit: a non-canonical encoding of y = t (t < 19).
void nonCanonical(unsigned char* out, unsigned t, bool sign) {
  std::memset(out, 0xff, 32);
  out[0] = static_cast<unsigned char>(0xed + t);
  out[31] = sign ? 0xff : 0x7f;
}

// Whether `bytes` are exactly the DER encoding OpenSSL writes for `key`.
bool isEncodingOf(EVP_PKEY* key, std::string_view bytes) {
  unsigned char* encoded = nullptr;
  const int n = i2d_PUBKEY(key, &encoded);
  const bool same =
      n == static_cast<int>(bytes.size()) && std::memcmp(encoded, bytes.data(), n) == 0;
  OPENSSL_free(encoded);
  return same;
}

// OpenSSL also reads BER forms; on DER the two readers must agree exactly.
void compareDER(std::string_view der) {
  const result<publicKey> ours = parsePublicKey(der);
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  pkey theirs(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
  if (!theirs) {
    // RSA, EC, DSA and DH keys are not looked into further: both refuse them, as "wrong key type"
    // and as the parser's error.
    if (ours && ours->isEd25519()) disagree("an Ed25519 key OpenSSL does not read");
    return;
  }
  const std::string_view read =
      der.substr(0, p - reinterpret_cast<const unsigned char*>(der.data()));
  const bool theirsEd25519 = EVP_PKEY_get_id(theirs.get()) == EVP_PKEY_ED25519;
  if (!isEncodingOf(theirs.get(), read)) {
    if (ours && ours->isEd25519()) disagree("a BER Ed25519 key");
    return;
  }
  if (read.size() < der.size()) {
    if (ours || ours.error().message() != "x509: trailing data after the public key")
      disagree("trailing data");
    return;
  }
  if (!ours) disagree("a DER key OpenSSL reads");
  if (ours->isEd25519() != theirsEd25519) disagree("the key type");
}

bool opensslVerifies(const bytes32& key, std::string_view message, const unsigned char* sig) {
  pkey k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
         EVP_PKEY_free);
  mdContext ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return k && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), sig, 64,
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// OpenSSL's key and signature for a private key from the input, so that mutations start from a
// signature that verifies.
void signWith(const unsigned char* seed, std::string_view message, bytes32& key,
              unsigned char* sig) {
  pkey k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32), EVP_PKEY_free);
  mdContext ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t keyBytes = key.size(), sigBytes = 64;
  if (!k || !ctx || EVP_PKEY_get_raw_public_key(k.get(), key.data(), &keyBytes) != 1 ||
      EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &sigBytes,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    __builtin_trap();
}

std::string messageOf(unsigned lengthClass, std::string_view rest) {
  static constexpr size_t kLengths[] = {0, 0, 65536, 2097152};
  if (lengthClass == 0) return std::string(rest);
  std::string m(kLengths[lengthClass], 'a');
  for (size_t i = 0; !rest.empty() && i < m.size(); ++i) m[i] = rest[i % rest.size()];
  return m;
}

void compareVerify(const unsigned char* data, size_t size) {
  // selector, key choice, signature choice, 32 bytes of key or seed, 64 of signature.
  if (size < 3 + 32 + 64) return;
  const unsigned selector = data[0], keyChoice = data[1], sigChoice = data[2];
  const unsigned char* keyBytes = data + 3;
  unsigned char sig[64];
  std::memcpy(sig, data + 35, 64);
  const std::string message =
      messageOf((selector >> 2) & 3, {reinterpret_cast<const char*>(data + 99), size - 99});

  bytes32 key{};
  switch (keyChoice & 3) {
    case 0:
      signWith(keyBytes, message, key, sig);
      break;
    case 1:
      std::memcpy(key.data(), keyBytes, 32);
      break;
    case 2:
      std::memcpy(key.data(), kSmallOrder[(keyChoice >> 2) & 7], 32);
      break;
    default:
      nonCanonical(key.data(), (keyChoice >> 2) % 19, (keyChoice & 0x80) != 0);
      break;
  }
  // R and S are changed independently: two bits each and three of index.
  const unsigned index = (sigChoice >> 4) & 7;
  switch (sigChoice & 3) {
    case 0:
      break;
    case 1:
      std::memcpy(sig, kSmallOrder[index], 32);
      break;
    case 2:
      nonCanonical(sig, index + 8 * ((selector >> 4) & 1), (sigChoice & 0x80) != 0);
      break;
    default:
      sig[(selector >> 3) & 31] ^= static_cast<unsigned char>(1u << index);
      break;
  }
  switch ((sigChoice >> 2) & 3) {
    case 0:
      break;
    case 1:
      addLittleEndian(sig + 32, kOrder.data());
      break;
    case 2:
      // S from L - 2 to L + 1.
      std::memcpy(sig + 32, kOrder.data(), 32);
      sig[32] = static_cast<unsigned char>(kOrder[0] - 2 + (index & 3));
      break;
    default:
      std::memset(sig + 32, 0, 32);
      break;
  }

  const std::string der = kHeader + std::string(reinterpret_cast<const char*>(key.data()), 32);
  const result<publicKey> parsed = parsePublicKey(der);
  if (!parsed || !parsed->isEd25519()) disagree("a 44-byte Ed25519 key");
  const bool ours =
      parsed->verifyEd25519(message, std::string_view(reinterpret_cast<const char*>(sig), 64));
  if (ours != opensslVerifies(key, message, sig)) disagree("a signature");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 3) == 3) {
    compareDER({reinterpret_cast<const char*>(data + 1), size - 1});
  } else {
    compareVerify(data, size);
  }
  return 0;
}
