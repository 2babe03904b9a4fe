// The signed envelope of a manifest, written only when the updater's own verification accepts it.
#pragma once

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

// "revision 1065, version 2025.01.31-r1065, 3 entries, 1234 bytes in all"
std::string describe(const manifest& m);

}  // namespace ostrune::pack
