// The operator's Ed25519 signing key: generation, loading from PEM, and the public key's text form.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace ostrune::pack {

inline constexpr std::string_view kPrivateKeyName = "private-key.pem";
inline constexpr std::string_view kPublicKeyName = "public-key.txt";

class signingKey {
 public:
  // A PKCS#8 PEM file holding an Ed25519 private key.
  static result<signingKey> load(const std::string& pemPath);
  // A fresh key, held in memory only.
  static result<signingKey> generate();

  // The 44-byte DER SubjectPublicKeyInfo.
  const std::string& publicDER() const { return publicDER_; }
  // The 64-byte Ed25519 signature over `bytes`.
  result<std::string> sign(std::string_view bytes) const;
  // PKCS#8 PEM text of the private key.
  result<std::string> privatePEM() const;

 private:
  signingKey() = default;
  // Takes ownership of `key`.
  static result<signingKey> from(EVP_PKEY* key);
  std::shared_ptr<EVP_PKEY> key_;
  std::string publicDER_;
};

// The DER SubjectPublicKeyInfo of a key of any type.
result<std::string> publicKeyDER(EVP_PKEY* key);
// Standard Base64 of the DER bytes: the form of the OSTRUNE_PINNED_PUBLIC_KEY build setting.
std::string publicKeyText(std::string_view publicDER);
// Lower-case hexadecimal SHA-256 of the DER bytes: the "key_id" envelopes carry.
std::string keyID(std::string_view publicDER);
// The DER bytes from that text, or from a file holding it (white space around it ignored).
result<std::string> readPublicKey(const std::string& fileOrText);

struct generatedKey {
  std::string privateKeyPath;
  std::string publicKeyPath;
  std::string publicKey;  // publicKeyText of the new key
  std::string keyID;
};
// Writes a new pair into `dir` (created 0700 when missing): the private key as PKCS#8 PEM with
// permission 0600, never over an existing file, and the public key text.
result<generatedKey> generateKeyPair(const std::string& dir);

}  // namespace ostrune::pack
