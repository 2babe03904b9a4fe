// Key ids: the SHA-256 of a public key's DER bytes as 64 lower-case hex digits, the name by which
// envelopes, the log and `-version` tell signing keys apart.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrune {

// The key id of a pinned key given as the standard Base64 of its DER bytes; empty when no key is
// pinned or the text does not decode.
std::string pinnedKeyID(std::string_view pinnedPublicKey);

// What an envelope says about the key that signed it.
struct envelopeSigner {
  std::string Algorithm;  // "algorithm"
  std::string KeyID;      // "key_id"
};

// The signer members of an envelope, without any check of the rest; an error when `raw` is not a
// JSON object of the envelope's form.
result<envelopeSigner> readEnvelopeSigner(std::string_view raw);

}  // namespace ostrune
