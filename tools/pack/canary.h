// The release as players receive it: the envelope, every jar and the event stream fetched from
// the production address through the updater's own HTTP client, verification and file checks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pack/manifest_builder.h"
#include "signed/manifest.h"

namespace ostrune::pack {

struct canaryRequest {
  std::string origin;        // "https://pack.example.org", no path
  std::string publicKeyDER;  // the key players' updaters pin
  std::string caFile;        // a PEM bundle to trust instead of the system's; empty: the system's
  std::string packDir;       // when set, the envelope served must be this folder's, byte for byte
  progressFn progress = {};  // after each jar
};

struct canaryReport {
  std::optional<manifest> served;  // the envelope, when it verified
  size_t jarsServed = 0;           // jars that arrived exactly as listed
  size_t jarsListed = 0;
  std::vector<std::string> faults;  // one line each
};

// "https://host[:port]" from what --url gave, a trailing "/" dropped; refused with a path, or a
// scheme other than http or https.
result<std::string> packOrigin(std::string_view url);

// Every fault found; an error only when the request itself cannot be made (no scratch folder).
result<canaryReport> runCanary(const canaryRequest& request);

}  // namespace ostrune::pack
