#include "pack/envelope.h"

#include <nlohmann/json.hpp>

#include "pack/digest.h"

namespace ostrune::pack {

result<std::string> signEnvelope(const signingKey& key, std::string_view manifestBytes) {
  result<std::string> signature = key.sign(manifestBytes);
  if (!signature) return fail(signature.error());
  nlohmann::ordered_json doc;
  doc["algorithm"] = "Ed25519";
  doc["key_id"] = keyID(key.publicDER());
  doc["payload"] = base64Encode(manifestBytes);
  doc["signature"] = base64Encode(*signature);
  std::string envelope = doc.dump() + "\n";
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
