// The signed manifest from the pack server: fetched, verified and stored.
#include "sync/fetch_signed.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "base/config.h"
#include "base/text.h"
#include "signed/key_id.h"
#include "signed/manifest_store.h"

namespace ostrune {
namespace {

constexpr std::chrono::seconds kManifestTimeout{120};
// One byte more than an envelope may have, so that verification refuses a longer body as too large
// without the rest ever being read.
constexpr size_t kManifestReadLimit = kMaxEnvelopeBytes + 1;
// Room for a gzip body larger than what it decodes to, never one that decodes to little for ever.
constexpr int64_t kManifestWireLimit = 2 * static_cast<int64_t>(kMaxEnvelopeBytes);
// Enough of a key id to tell keys apart in the log.
constexpr size_t kShownKeyIDDigits = 16;

result<std::string> readBounded(httpResponse& body, size_t limit) {
  std::string out;
  char buf[64 * 1024];
  while (out.size() < limit) {
    result<size_t> n = body.read(buf, std::min(sizeof buf, limit - out.size()));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

// When an envelope names another signer than the pinned one, both key ids: after a key move, or
// with an updater built for another pack, this is what tells support which side is behind.
void logRefusedSigner(updater& u, std::string_view raw) {
  const result<envelopeSigner> signer = readEnvelopeSigner(raw);
  const std::string pinned = pinnedKeyID(u.trust.pinnedPublicKey);
  if (!signer || (signer->KeyID == pinned && signer->Algorithm == manifestRules::kAlgorithm)) {
    return;
  }
  auto shown = [](const std::string& text) { return text.empty() ? "(none)" : compact(text, 80); };
  u.logf("INFO", "signing key refused: envelope key_id={} algorithm={}, pinned key_id={}",
         shown(signer->KeyID), shown(signer->Algorithm), shown(pinned));
}

}  // namespace

result<std::string> fetchEnvelope(const httpClient& client, std::string_view origin,
                                  const cancelToken& cancel) {
  httpRequest req;
  req.url = std::string(origin) + std::string(config::kManifestPath);
  req.headers = {{"Accept", "application/json"}};
  req.cancel = &cancel;
  req.maxWireBytes = kManifestWireLimit;
  result<httpResponse> resp = client.withTimeout(kManifestTimeout).get(req);
  if (!resp) return fail(resp.error());
  if (resp->status() != 200) {
    return fail(fmt::format("manifest HTTP {}", resp->status()));
  }
  return readBounded(*resp, kManifestReadLimit);
}

result<manifest> fetchSigned(updater& u, const cancelToken& cancel) {
  result<std::string> raw = fetchEnvelope(u.client, u.trust.packServerOrigin, cancel);
  if (!raw) return fail(raw.error());
  result<manifest> m = verifyProduction(*raw, u.trust.pinnedPublicKey);
  if (!m) {
    logRefusedSigner(u, *raw);
    return m;
  }
  std::string replacedKeyID;
  if (error e =
          rememberManifest(u.paths.dataDir, *raw, *m, u.trust.pinnedPublicKey, &replacedKeyID)) {
    return fail(e);
  }
  if (!replacedKeyID.empty()) {
    u.logf("INFO", "key move: stored manifest of key id {} replaced by revision {} of key id {}",
           replacedKeyID.substr(0, kShownKeyIDDigits), m->Revision,
           pinnedKeyID(u.trust.pinnedPublicKey).substr(0, kShownKeyIDDigits));
  }
  return m;
}

}  // namespace ostrune
