// The signed manifest from the pack server: fetched, verified and stored.
#include <algorithm>
#include <chrono>
#include <string>

#include "signed/manifest_store.h"
#include "updater/updater.h"

namespace ostrune {
namespace {

constexpr std::chrono::seconds kManifestTimeout{120};
// One byte more than an envelope may have, so that verification refuses a longer body as too large
// without the rest ever being read.
constexpr size_t kManifestReadLimit = kMaxEnvelopeBytes + 1;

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

result<manifest> updater::fetchSigned(const cancelToken& cancel) {
  httpRequest req;
  req.url = trust.packServerOrigin + "/api/client-pack/manifest-v2";
  req.headers = {{"Accept", "application/json"}};
  req.cancel = &cancel;
  result<httpResponse> resp = client.withTimeout(kManifestTimeout).get(req);
  if (!resp) return fail(resp.error());
  if (resp->status() != 200) {
    return fail(fmt::format("manifest HTTP {}", resp->status()));
  }

  result<std::string> raw = readBounded(*resp, kManifestReadLimit);
  if (!raw) return fail(raw.error());
  result<manifest> m = verifyProduction(*raw, trust.pinnedPublicKey);
  if (!m) return m;
  if (error e = rememberManifest(paths.dataDir, *raw, *m, trust.pinnedPublicKey)) return fail(e);
  return m;
}

}  // namespace ostrune
