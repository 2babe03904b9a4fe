// The stored copy of the last accepted envelope, and its rollback rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "signed/manifest.h"

namespace ostrune {

// The stored envelope, verified against the pinned key; nothing when there is none, or when it is
// a sound envelope of another key (the pack moved to the pinned key: what the old key signed says
// nothing about what the new one may sign). "invalid manifest state" when the name holds anything
// but a regular file of at most an envelope's size (a link, even to a valid envelope, is not the
// file this program wrote).
result<std::optional<manifest>> readStoredManifest(const std::string& dataDir,
                                                   std::string_view pinnedPublicKey);

// `m` is what verifyProduction returned for exactly `raw`. When the stored copy was a sound
// envelope of another key, it is replaced whatever its revision, and `replacedKeyID`, when given,
// receives that key's id; otherwise it is left empty.
error rememberManifest(const std::string& dataDir, std::string_view raw, const manifest& m,
                       std::string_view pinnedPublicKey, std::string* replacedKeyID = nullptr);

}  // namespace ostrune
