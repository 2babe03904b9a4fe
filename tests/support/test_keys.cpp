#include "support/test_keys.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "support/test_support.h"

namespace ostrune::testing {
namespace {

std::shared_ptr<EVP_PKEY> owned(EVP_PKEY* key, std::string_view what) {
  if (!key) throw std::runtime_error("cannot generate a key: " + std::string(what));
  return {key, EVP_PKEY_free};
}

std::string publicKeyDER(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  if (n <= 0) throw std::runtime_error("cannot encode a public key");
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr)) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::string envelopeJSON(const envelopeFields& fields) {
  nlohmann::ordered_json doc;
  doc["algorithm"] = fields.algorithm;
  doc["key_id"] = fields.keyID;
  doc["payload"] = fields.payload;
  doc["signature"] = fields.signature;
  return doc.dump();
}

signingKey::signingKey(std::shared_ptr<EVP_PKEY> key)
    : key_(std::move(key)), publicDER_(publicKeyDER(key_.get())) {}

signingKey signingKey::generate() {
  return signingKey(owned(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), "Ed25519"));
}

std::string signingKey::publicBase64() const { return base64Encode(publicDER_); }

std::string signingKey::keyID() const { return sha256Hex(publicDER_); }

std::string signingKey::sign(std::string_view bytes) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string sig(64, '\0');
  size_t len = sig.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1) {
    throw std::runtime_error("Ed25519 signing failed");
  }
  sig.resize(len);
  return sig;
}

envelopeFields signingKey::envelopeFor(std::string_view payload) const {
  envelopeFields fields;
  fields.keyID = keyID();
  fields.payload = base64Encode(payload);
  fields.signature = base64Encode(sign(payload));
  return fields;
}

std::string signingKey::envelope(std::string_view payload) const {
  return envelopeJSON(envelopeFor(payload));
}

std::string otherPublicDER(std::string_view type) {
  // Made once per test program: an RSA key takes a noticeable fraction of a second.
  static const std::string rsa = publicKeyDER(owned(EVP_RSA_gen(2048), "rsa").get());
  static const std::string ec = publicKeyDER(owned(EVP_EC_gen("P-256"), "ec").get());
  if (type == "rsa") return rsa;
  if (type == "ec") return ec;
  throw std::invalid_argument("unknown key type " + std::string(type));
}

manifestMod signedEntry(std::string id, std::string file, std::string_view contents,
                        int64_t version) {
  manifestMod m;
  m.ID = std::move(id);
  m.File = std::move(file);
  m.Size = static_cast<int64_t>(contents.size());
  m.SHA256 = sha256Hex(contents);
  m.URL = "/client-pack/mods-v2/" + m.SHA256 + "/" + m.File;
  m.Version = version;
  return m;
}

nlohmann::ordered_json manifestDocument(int64_t revision, const std::vector<manifestMod>& mods) {
  nlohmann::ordered_json doc;
  doc["project"] = "OSTRUNE";
  doc["pack_protocol"] = 2;
  doc["minecraft_version"] = "1.20.1";
  doc["forge_version"] = "47.4.16";
  doc["revision"] = revision;
  doc["modpack_version"] = "2025.01.31-r" + std::to_string(revision);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const manifestMod& m : mods) {
    list.push_back({{"id", m.ID},
                    {"file", m.File},
                    {"url", m.URL},
                    {"size", m.Size},
                    {"sha256", m.SHA256},
                    {"version", m.Version}});
  }
  doc["mods"] = std::move(list);
  return doc;
}

std::string manifestJSON(int64_t revision, const std::vector<manifestMod>& mods) {
  return manifestDocument(revision, mods).dump();
}

}  // namespace ostrune::testing
