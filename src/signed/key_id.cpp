#include "signed/key_id.h"

#include "crypto/crypto.h"
#include "json/json_record.h"
#include "base/base64.h"

namespace ostrune {

std::string pinnedKeyID(std::string_view pinnedPublicKey) {
  if (pinnedPublicKey.empty()) return {};
  const result<std::string> der = decodeBase64(pinnedPublicKey);
  return der ? sha256Hex(*der) : std::string();
}

result<envelopeSigner> readEnvelopeSigner(std::string_view raw) {
  static const jsonRecord<envelopeSigner> fields =
      jsonRecord<envelopeSigner>()
          .text("algorithm", &envelopeSigner::Algorithm)
          .text("key_id", &envelopeSigner::KeyID);
  envelopeSigner signer;
  if (error e = readJSON(raw, signer, fields)) return fail(e);
  return signer;
}

}  // namespace ostrune
