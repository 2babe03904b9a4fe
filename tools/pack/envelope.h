// The signed envelope of a manifest, written only when the updater's own verification accepts it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "pack/keys.h"
#include "signed/manifest.h"
#include "signed/manifest_json.h"

namespace ostrune::pack {

// The members that sign `bytes` exactly as given with `key`; envelopeJSON
// (signed/envelope_writer.h) writes them.
result<signedEnvelope> signedFields(const signingKey& key, std::string_view bytes);

// The envelope JSON of `manifestBytes`, with a final line feed. The error is the updater's
// verification message when it would refuse the result.
result<std::string> signEnvelope(const signingKey& key, std::string_view manifestBytes);

// The envelope a pack folder holds, read without verifying its signature: only for comparing with
// what is about to replace it, and for the commands that look at the folder's files.
struct folderEnvelope {
  std::string path;
  std::string keyID;   // as the envelope names it
  manifest contents;   // Payload holds the decoded payload bytes
};
// Nothing when PACKDIR holds no envelope. An error naming the file when there is one that cannot
// be read as an envelope carrying a manifest.
result<std::optional<folderEnvelope>> readFolderEnvelope(const std::string& packDir);

// Why the updater refuses `manifestBytes` as the payload of an envelope, naming the entry, the
// field and the value at fault; empty when these rules find no fault (the envelope's own fields,
// the signature and any rule not mirrored here are then to blame).
std::string manifestFault(std::string_view manifestBytes);

// "revision 1065, version 2025.01.31-r1065, 3 entries, 1234 bytes in all"
std::string describe(const manifest& m);

}  // namespace ostrune::pack
