#include "signed/manifest.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "crypto/crypto.h"
#include "base/base64.h"
#include "signed/manifest_json.h"
#include "signed/manifest_rules.h"

namespace ostrune {
namespace {

using namespace manifestRules;

// A key's id and parsed form, which every verification against the same key needs: the program
// verifies against its one pinned key, so the last key that parsed is kept and reused while the
// DER bytes are the same. Only keys that parse are kept, so a parser error is still the parser's.
struct checkedKey {
  std::string der;
  std::string id;
  publicKey key;
};

class lastKey {
 public:
  // The kept key when it was made from exactly `der`.
  std::shared_ptr<const checkedKey> find(std::string_view der) const {
    std::shared_ptr<const checkedKey> kept;
    {
      const std::lock_guard hold(mu_);
      kept = kept_;
    }
    if (kept && kept->der == der) return kept;
    return nullptr;
  }
  void keep(std::shared_ptr<const checkedKey> key) {
    const std::lock_guard hold(mu_);
    kept_ = std::move(key);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const checkedKey> kept_;
};

lastKey& keptKey() {
  static lastKey kept;
  return kept;
}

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
  std::shared_ptr<const checkedKey> checked = keptKey().find(publicKeyDER);
  if (!checked) {
    // The id is checked before the key is parsed: an envelope for another key never reaches it.
    std::string id = sha256Hex(publicKeyDER);
    if (envelope.KeyID != id) return fail("unexpected signing key");
    result<publicKey> parsed = parsePublicKey(publicKeyDER);
    if (!parsed) return fail(parsed.error());
    checked = std::make_shared<const checkedKey>(
        checkedKey{std::string(publicKeyDER), std::move(id), std::move(*parsed)});
    keptKey().keep(checked);
  }
  if (envelope.KeyID != checked->id) return fail("unexpected signing key");
  const publicKey* key = &checked->key;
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
