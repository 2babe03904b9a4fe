// The signed manifest from the pack server: fetched, verified and stored.
#include "sync/fetch_signed.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "base/config.h"
#include "signed/manifest_store.h"

namespace ostrune {
namespace {

constexpr std::chrono::seconds kManifestTimeout{120};
// One byte more than an envelope may have, so that verification refuses a longer body as too large
// without the rest ever being read.
constexpr size_t kManifestReadLimit = kMaxEnvelopeBytes + 1;
// Room for a gzip body larger than what it decodes to, never one that decodes to little for ever.
constexpr int64_t kManifestWireLimit = 2 * static_cast<int64_t>(kMaxEnvelopeBytes);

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

result<manifest> fetchSigned(updater& u, const cancelToken& cancel) {
  httpRequest req;
  req.url = u.trust.packServerOrigin + std::string(config::kManifestPath);
  req.headers = {{"Accept", "application/json"}};
  req.cancel = &cancel;
  req.maxWireBytes = kManifestWireLimit;
  result<httpResponse> resp = u.client.withTimeout(kManifestTimeout).get(req);
  if (!resp) return fail(resp.error());
  if (resp->status() != 200) {
    return fail(fmt::format("manifest HTTP {}", resp->status()));
  }

  result<std::string> raw = readBounded(*resp, kManifestReadLimit);
  if (!raw) return fail(raw.error());
  result<manifest> m = verifyProduction(*raw, u.trust.pinnedPublicKey);
  if (!m) return m;
  if (error e = rememberManifest(u.paths.dataDir, *raw, *m, u.trust.pinnedPublicKey)) {
    return fail(e);
  }
  return m;
}

}  // namespace ostrune
