// The signed manifest from the pack server: fetched, verified and stored.
#include "sync/fetch_signed.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "base/config.h"
#include "crypto/crypto.h"
#include "signed/base64.h"
#include "signed/manifest_store.h"

namespace ostrune {
namespace {

constexpr std::chrono::seconds kManifestTimeout{120};
// One byte more than an envelope may have, so that verification refuses a longer body as too large
// without the rest ever being read.
constexpr size_t kManifestReadLimit = kMaxEnvelopeBytes + 1;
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

}  // namespace

result<fetchedEnvelope> fetchEnvelope(const httpClient& client, std::string_view origin,
                                      std::string_view pinnedPublicKey,
                                      const cancelToken& cancel) {
  httpRequest req;
  req.url = std::string(origin) + std::string(config::kManifestPath);
  req.headers = {{"Accept", "application/json"}};
  req.cancel = &cancel;
  result<httpResponse> resp = client.withTimeout(kManifestTimeout).get(req);
  if (!resp) return fail(resp.error());
  if (resp->status() != 200) {
    return fail(fmt::format("manifest HTTP {}", resp->status()));
  }

  result<std::string> raw = readBounded(*resp, kManifestReadLimit);
  if (!raw) return fail(raw.error());
  result<manifest> m = verifyProduction(*raw, pinnedPublicKey);
  if (!m) return fail(m.error());
  return fetchedEnvelope{std::move(*raw), std::move(*m)};
}

result<manifest> fetchSigned(updater& u, const cancelToken& cancel) {
  result<fetchedEnvelope> fetched =
      fetchEnvelope(u.client, u.trust.packServerOrigin, u.trust.pinnedPublicKey, cancel);
  if (!fetched) return fail(fetched.error());
  const std::string& raw = fetched->raw;
  result<manifest> m = std::move(fetched->verified);
  std::string replacedKeyID;
  if (error e =
          rememberManifest(u.paths.dataDir, raw, *m, u.trust.pinnedPublicKey, &replacedKeyID)) {
    return fail(e);
  }
  if (!replacedKeyID.empty()) {
    // The pinned key decoded already: the envelope verified with it.
    const std::string pinnedID = sha256Hex(decodeBase64(u.trust.pinnedPublicKey).value_or(""));
    u.logf("INFO", "key move: stored manifest of key id {} replaced by revision {} of key id {}",
           replacedKeyID.substr(0, kShownKeyIDDigits), m->Revision,
           pinnedID.substr(0, kShownKeyIDDigits));
  }
  return m;
}

}  // namespace ostrune
