// The signed envelope of a manifest, written only when the updater's own verification accepts it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "pack/keys.h"
#include "signed/manifest.h"

namespace ostrune::pack {

// The four members of an envelope, the Base64 ones as texts as they stand in the JSON.
struct envelopeFields {
  std::string algorithm = "Ed25519";
  std::string keyID;
  std::string payload;
  std::string signature;
};
// The members that sign `bytes` exactly as given with `key`.
result<envelopeFields> signedFields(const signingKey& key, std::string_view bytes);
// {"algorithm":…,"key_id":…,"payload":…,"signature":…} on one line, in that order.
std::string envelopeJSON(const envelopeFields& fields);

// The envelope JSON of `manifestBytes`, with a final line feed. The error is the updater's
// verification message when it would refuse the result.
result<std::string> signEnvelope(const signingKey& key, std::string_view manifestBytes);

inline constexpr std::string_view kEnvelopeName = "manifest-v2.json";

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
