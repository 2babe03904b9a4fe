// The program's cryptography: SHA-1 (the writer-lock key), SHA-256 (manifests and files), DER
// public keys and Ed25519 signatures. One interface, a library per backend: OpenSSL
// (crypto_openssl.cpp, Linux) and libgcrypt (crypto_gcrypt.cpp and ed25519_gcrypt.cpp, Windows).
// No library type appears here, so that no caller depends on which one a build links.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrune {

using sha1Bytes = std::array<unsigned char, 20>;

// The library failing to hash a small buffer means it is unusable; the process aborts.
sha1Bytes sha1Digest(std::string_view data);

// SHA-256 over data given in pieces.
class sha256Stream {
 public:
  sha256Stream();
  ~sha256Stream();
  sha256Stream(sha256Stream&&) noexcept;
  sha256Stream& operator=(sha256Stream&&) noexcept;

  void update(std::string_view data);
  // The digest as 64 lower-case hexadecimal digits; call once, after the last update.
  std::string hexDigest();

  // The library's hashing state.
  struct state;

 private:
  std::unique_ptr<state> state_;
};

std::string sha256Hex(std::string_view data);

// A public key read from a DER SubjectPublicKeyInfo (RFC 5280).
class publicKey {
 public:
  bool isEd25519() const;
  // Ed25519 as in RFC 8032, the plain variant (no context, no pre-hashing), for a message of any
  // length. REQUIRES: isEd25519().
  bool verifyEd25519(std::string_view message, std::string_view signature) const;

  // The library's form of the key.
  struct state;

 private:
  friend result<publicKey> parsePublicKey(std::string_view der);
  explicit publicKey(std::shared_ptr<const state> key) : state_(std::move(key)) {}
  std::shared_ptr<const state> state_;
};

// The key of exactly `der`: bytes after the DER structure are an error too.
result<publicKey> parsePublicKey(std::string_view der);

// Lower-case hexadecimal digits of a digest, or of its first n bytes.
std::string hexOfDigest(const unsigned char* bytes, size_t n);

}  // namespace ostrune
