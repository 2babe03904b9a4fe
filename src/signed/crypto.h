// The cryptography of signed manifests and files: SHA-256, DER public keys, Ed25519 signatures.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_pkey_st EVP_PKEY;

namespace ostrune {

// SHA-256 over data given in pieces.
class sha256Stream {
 public:
  sha256Stream();
  void update(std::string_view data);
  // The digest as 64 lower-case hexadecimal digits; call once, after the last update.
  std::string hexDigest();

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

std::string sha256Hex(std::string_view data);

// A public key read from a DER SubjectPublicKeyInfo (RFC 5280).
class publicKey {
 public:
  bool isEd25519() const;
  // Ed25519 as in RFC 8032, the plain variant (no context, no pre-hashing). REQUIRES: isEd25519().
  bool verifyEd25519(std::string_view message, std::string_view signature) const;

 private:
  friend result<publicKey> parsePublicKey(std::string_view der);
  explicit publicKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
  std::shared_ptr<EVP_PKEY> key_;
};

// The key of exactly `der`: bytes after the DER structure are an error too.
result<publicKey> parsePublicKey(std::string_view der);

}  // namespace ostrune
