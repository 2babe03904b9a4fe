#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>

#include "crypto/crypto.h"

namespace ostrune {
namespace {

using mdContext = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

// The reason of the oldest queued OpenSSL error, and an empty queue for the next caller.
std::string takeOpenSSLReason() {
  const unsigned long code = ERR_get_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason ? reason : "malformed DER";
}

}  // namespace

sha1Bytes sha1Digest(std::string_view data) {
  sha1Bytes digest{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1 ||
      size != digest.size()) {
    std::fputs("OpenSSL SHA-1 failed\n", stderr);
    std::abort();
  }
  return digest;
}

struct sha256Stream::state {
  mdContext ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

struct publicKey::state {
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key;
};

sha256Stream::sha256Stream() : state_(std::make_unique<state>()) {
  EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr);
}

sha256Stream::~sha256Stream() = default;
sha256Stream::sha256Stream(sha256Stream&&) noexcept = default;
sha256Stream& sha256Stream::operator=(sha256Stream&&) noexcept = default;

void sha256Stream::update(std::string_view data) {
  EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size());
}

std::string sha256Stream::hexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(state_->ctx.get(), digest, &n);
  return hexOfDigest(digest, n);
}

result<publicKey> parsePublicKey(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const auto* end = p + der.size();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  if (!key) return fail(fmt::format("x509: cannot parse public key: {}", takeOpenSSLReason()));
  auto owned = std::make_shared<publicKey::state>(publicKey::state{{key, EVP_PKEY_free}});
  if (p != end) return fail("x509: trailing data after the public key");
  return publicKey(std::move(owned));
}

bool publicKey::isEd25519() const { return EVP_PKEY_get_id(state_->key.get()) == EVP_PKEY_ED25519; }

bool publicKey::verifyEd25519(std::string_view message, std::string_view signature) const {
  mdContext ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest: Ed25519 hashes the message itself.
  const bool ok =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, state_->key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1;
  ERR_clear_error();
  return ok;
}

}  // namespace ostrune
