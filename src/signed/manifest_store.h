// The stored copy of the last accepted envelope, and its rollback rule.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "signed/manifest.h"

namespace ostrune {

// `m` is what verifyProduction returned for exactly `raw`.
error rememberManifest(const std::string& dataDir, std::string_view raw, const manifest& m,
                       std::string_view pinnedPublicKey);

}  // namespace ostrune
