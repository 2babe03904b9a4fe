// Writing a manifest and its signed envelope, from the same descriptions of their members that the
// updater reads them by: ostrune-pack and the test fixtures both build and sign through this. The
// updater never writes either.
#pragma once

#include <string>
#include <string_view>

#include "signed/manifest_json.h"

namespace ostrune {

// The members of the envelope of `payload`: algorithm Ed25519, `keyID` as given, the payload and
// its 64-byte `signature` in standard Base64.
signedEnvelope envelopeOf(std::string_view keyID, std::string_view payload,
                          std::string_view signature);

// {"algorithm":…,"key_id":…,"payload":…,"signature":…} on one line, in that order, no final line
// feed. Each member is written exactly as given, escaped as JSON requires.
std::string envelopeJSON(const signedEnvelope& envelope);

// The manifest's members in the reader's order, two spaces of indent per level, one member a
// line, with a final line feed; every text escaped as JSON requires. `Payload` is not written.
std::string manifestJSON(const manifest& m);

}  // namespace ostrune
