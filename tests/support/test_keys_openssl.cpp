#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

#include "pack/envelope.h"
#include "pack/keys.h"
#include "support/test_keys.h"

namespace ostrune::testing {

struct signingKey::state {
  pack::signingKey key;
};

namespace {

template <typename T>
T orThrow(result<T> value) {
  if (!value) throw std::runtime_error(value.error().message());
  return std::move(*value);
}

std::string publicDEROf(EVP_PKEY* key, std::string_view type) {
  if (!key) throw std::runtime_error("cannot generate a key: " + std::string(type));
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> owned(key, EVP_PKEY_free);
  return orThrow(pack::publicKeyDER(key));
}

}  // namespace

signingKey::signingKey(std::shared_ptr<const state> key)
    : key_(std::move(key)), publicDER_(key_->key.publicDER()) {}

signingKey signingKey::generate() {
  return signingKey(std::make_shared<const state>(orThrow(pack::signingKey::generate())));
}

std::string signingKey::publicBase64() const { return pack::publicKeyText(publicDER()); }

std::string signingKey::keyID() const { return pack::keyID(publicDER()); }

std::string signingKey::sign(std::string_view bytes) const { return orThrow(key_->key.sign(bytes)); }

signedEnvelope signingKey::envelopeFor(std::string_view payload) const {
  return orThrow(pack::signedFields(key_->key, payload));
}

std::string otherPublicDER(std::string_view type) {
  // Made once per test program: an RSA key takes a noticeable fraction of a second.
  static const std::string rsa = publicDEROf(EVP_RSA_gen(2048), "rsa");
  static const std::string ec = publicDEROf(EVP_EC_gen("P-256"), "ec");
  if (type == "rsa") return rsa;
  if (type == "ec") return ec;
  throw std::invalid_argument("unknown key type " + std::string(type));
}

}  // namespace ostrune::testing
