#include "pack/envelope.h"

#include <nlohmann/json.hpp>

#include "signed/base64.h"

namespace ostrune::pack {

result<envelopeFields> signedFields(const signingKey& key, std::string_view bytes) {
  result<std::string> signature = key.sign(bytes);
  if (!signature) return fail(signature.error());
  envelopeFields fields;
  fields.keyID = keyID(key.publicDER());
  fields.payload = encodeBase64(bytes);
  fields.signature = encodeBase64(*signature);
  return fields;
}

std::string envelopeJSON(const envelopeFields& fields) {
  nlohmann::ordered_json doc;
  doc["algorithm"] = fields.algorithm;
  doc["key_id"] = fields.keyID;
  doc["payload"] = fields.payload;
  doc["signature"] = fields.signature;
  return doc.dump();
}

result<std::string> signEnvelope(const signingKey& key, std::string_view manifestBytes) {
  result<envelopeFields> fields = signedFields(key, manifestBytes);
  if (!fields) return fail(fields.error());
  std::string envelope = envelopeJSON(*fields) + "\n";
  // What the updater would refuse is never published.
  if (result<manifest> checked = verifyEnvelope(envelope, key.publicDER()); !checked) {
    return fail(checked.error());
  }
  return envelope;
}

std::string describe(const manifest& m) {
  int64_t total = 0;
  for (const manifestMod& mod : m.Mods) total += mod.Size;
  return fmt::format("revision {}, version {}, {} entries, {} bytes in all", m.Revision, m.Version,
                     m.Mods.size(), total);
}

}  // namespace ostrune::pack
