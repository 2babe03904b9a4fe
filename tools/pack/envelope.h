// The signed envelope of a manifest, written only when the updater's own verification accepts it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "pack/keys.h"
#include "signed/manifest.h"

namespace ostrune::pack {

// {"algorithm":"Ed25519","key_id":…,"payload":…,"signature":…} over `manifestBytes` exactly as
// given. The error is the updater's verification message when it would refuse the result.
result<std::string> signEnvelope(const signingKey& key, std::string_view manifestBytes);

// "revision 1065, version 2025.01.31-r1065, 3 entries, 1234 bytes in all"
std::string describe(const manifest& m);

}  // namespace ostrune::pack
