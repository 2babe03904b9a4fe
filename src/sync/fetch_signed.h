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

// The envelope's bytes as fetchSigned receives them from `origin`, before any check: for a check
// of the server as players reach it.
result<std::string> fetchEnvelope(const httpClient& client, std::string_view origin,
                                  const cancelToken& cancel);

}  // namespace ostrune
