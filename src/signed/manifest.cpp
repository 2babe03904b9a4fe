#include "signed/manifest.h"

#include <memory>
#include <optional>
#include <string>

#include "crypto/crypto.h"
#include "signed/base64.h"
#include "signed/manifest_json.h"
#include "signed/manifest_rules.h"

namespace ostrune {
namespace {

using namespace manifestRules;

constexpr size_t kSignatureBytes = 64;

}  // namespace

std::string modURL(std::string_view sha256, std::string_view file) {
  return fmt::format("{}{}/{}", manifestRules::kURLPrefix, sha256, file);
}

result<manifest> verifyEnvelope(std::string_view raw, std::string_view publicKeyDER) {
  if (raw.size() > kMaxEnvelopeBytes) return fail("manifest too large");

  // The payload, most of the envelope, is read where it stands in `raw`.
  envelopeView envelope;
  if (error e = readJSON(raw, envelope, envelopeViewFields())) return fail(e);
  if (envelope.Algorithm != kAlgorithm) return fail("unexpected signing key");
  // The id is checked before the key is parsed: an envelope for another key never reaches it.
  if (envelope.KeyID != sha256Hex(publicKeyDER)) return fail("unexpected signing key");
  result<publicKey> key = parsePublicKey(publicKeyDER);
  if (!key) return fail(key.error());
  if (!key->isEd25519()) return fail("wrong key type");

  result<std::string> decoded = decodeBase64(envelope.Payload.view());
  if (!decoded || decoded->size() > kMaxPayloadBytes) return fail("invalid payload");
  // The manifest's texts are views of the payload, which they keep alive.
  const auto payload = std::make_shared<const std::string>(std::move(*decoded));
  const result<std::string> signature = decodeBase64(envelope.Signature);
  if (!signature || signature->size() != kSignatureBytes) return fail("INVALID SIGNATURE");
  if (!key->verifyEd25519(*payload, *signature)) return fail("INVALID SIGNATURE");

  manifest m;
  if (error e = readJSON(*payload, m, manifestFields(), payload)) return fail(e);
  if (const std::optional<ruleFault> f = firstRuleFault(m)) {
    return fail(isEntryRule(f->rule) ? "invalid or duplicate mod entry"
                                     : "invalid pack protocol/revision");
  }

  m.Payload = sharedText::within(*payload, payload);
  return m;
}

result<manifest> verifyProduction(std::string_view raw, std::string_view pinnedPublicKey) {
  const result<std::string> der = decodeBase64(pinnedPublicKey);
  if (!der) return fail(der.error());
  return verifyEnvelope(raw, *der);
}

}  // namespace ostrune
