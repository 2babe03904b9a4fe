#include "support/test_keys.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

namespace ostrune::testing {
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

signingKey signingKey::generate() { return signingKey(orThrow(pack::signingKey::generate())); }

std::string signingKey::publicBase64() const { return pack::publicKeyText(publicDER()); }

std::string signingKey::keyID() const { return pack::keyID(publicDER()); }

std::string signingKey::sign(std::string_view bytes) const { return orThrow(key_.sign(bytes)); }

envelopeFields signingKey::envelopeFor(std::string_view payload) const {
  return orThrow(pack::signedFields(key_, payload));
}

std::string signingKey::envelope(std::string_view payload) const {
  return envelopeJSON(envelopeFor(payload));
}

std::string otherPublicDER(std::string_view type) {
  // Made once per test program: an RSA key takes a noticeable fraction of a second.
  static const std::string rsa = publicDEROf(EVP_RSA_gen(2048), "rsa");
  static const std::string ec = publicDEROf(EVP_EC_gen("P-256"), "ec");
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
