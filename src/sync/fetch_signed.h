// The signed manifest from the pack server.
#pragma once

#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "net/http_client.h"
#include "signed/manifest.h"
#include "updater/updater.h"

namespace ostrune {

// Fetches, verifies and stores the manifest.
result<manifest> fetchSigned(updater& u, const cancelToken& cancel);

// The envelope as received and the manifest it verified to.
struct fetchedEnvelope {
  std::string raw;
  manifest verified;
};
// The fetch and verification of fetchSigned alone, from `origin` against `pinnedPublicKey`:
// nothing is stored. For a check of the server as players reach it.
result<fetchedEnvelope> fetchEnvelope(const httpClient& client, std::string_view origin,
                                      std::string_view pinnedPublicKey,
                                      const cancelToken& cancel);

}  // namespace ostrune
