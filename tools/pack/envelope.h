// The signed envelope of a manifest, written only when the updater's own verification accepts it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "pack/keys.h"
#include "signed/manifest.h"
#include "signed/manifest_json.h"
#include "signed/manifest_rules.h"

namespace ostrune::pack {

// The members that sign `bytes` exactly as given with `key`; envelopeJSON
// (signed/envelope_writer.h) writes them.
result<signedEnvelope> signedFields(const signingKey& key, std::string_view bytes);

// The envelope JSON of `manifestBytes`, with a final line feed. The error is the updater's
// verification message when it would refuse the result.
result<std::string> signEnvelope(const signingKey& key, std::string_view manifestBytes);

// An envelope read without verifying its signature: only for comparing with what is about to
// replace it, and for the commands that look at a pack folder's files.
struct folderEnvelope {
  std::string path;
  std::string keyID;  // as the envelope names it
  manifest contents;  // Payload holds the decoded payload bytes
};
// The key id and the manifest that an envelope text carries (`path` left empty); the error says
// which layer is not what it should be.
result<folderEnvelope> unverifiedEnvelope(std::string_view text);
// Nothing when PACKDIR holds no envelope. An error naming the file when there is one that cannot
// be read as an envelope carrying a manifest.
result<std::optional<folderEnvelope>> readFolderEnvelope(const std::string& packDir);
// The same, from what a read of the envelope file at `path` gave.
result<std::optional<folderEnvelope>> folderEnvelopeFrom(const std::string& path,
                                                         const result<std::string>& text);

// A fault of the manifest rules in the operator's words: the field, the value and what the rule
// wants, naming the earlier entry of a clash. For example: "size" 127 is outside 128..4294967296
std::string faultWords(const manifest& m, const ruleFault& fault);
// The same after the entry it concerns, when it concerns one. For example:
//   "mods" entry 2 (id "beta", file "beta.jar"): "size" 127 is outside 128..4294967296
std::string faultText(const manifest& m, const ruleFault& fault);

// Why the updater refuses `manifestBytes` as the payload of an envelope, in faultText's words, or
// the reader's error; empty when the manifest obeys every rule (the envelope's own fields or the
// signature are then to blame).
std::string manifestFault(std::string_view manifestBytes);

// "revision 1065, version 2025.01.31-r1065, 3 entries, 1234 bytes in all"
std::string describe(const manifest& m);

}  // namespace ostrune::pack
