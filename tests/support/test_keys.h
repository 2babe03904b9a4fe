// Signing fixtures: an Ed25519 key made at test time (no private key is stored anywhere), signed
// envelopes and valid manifest texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <memory>

#include <nlohmann/json.hpp>

#include "crypto/crypto.h"
#include "signed/envelope_writer.h"
#include "signed/manifest.h"
#include "signed/manifest_json.h"

namespace ostrune::testing {

using ostrune::sha256Hex;

// Envelopes are written by the product's own envelopeJSON (signed/envelope_writer.h), which the
// pack tool signs through too; the signature is the pack tool's on Linux and libgcrypt's on
// Windows, which has no pack tool.
using ostrune::envelopeJSON;

// A signing key for tests: a failure throws instead of returning an error.
class signingKey {
 public:
  // A fresh Ed25519 key pair.
  static signingKey generate();

  // The 44-byte DER SubjectPublicKeyInfo.
  const std::string& publicDER() const { return publicDER_; }
  // Its standard Base64 text, the form of the pinned-key build setting.
  std::string publicBase64() const;
  // Lower-case hexadecimal SHA-256 of the 44 DER bytes.
  std::string keyID() const;
  // The 64-byte Ed25519 signature over `bytes`.
  std::string sign(std::string_view bytes) const;

  // Envelope members for `payload`, signed with this key; for tests that change one of them.
  signedEnvelope envelopeFor(std::string_view payload) const;
  // The envelope JSON text for `payload`, signed with this key.
  std::string envelope(std::string_view payload) const;

  // The library's key pair.
  struct state;

 private:
  explicit signingKey(std::shared_ptr<const state> key);
  std::shared_ptr<const state> key_;
  std::string publicDER_;
};

// A DER SubjectPublicKeyInfo of a key of another type: "rsa" (2048 bits) or "ec" (P-256), made
// once per test program.
std::string otherPublicDER(std::string_view type);

// An entry that lists a file with these contents: size, digest and the url the rules demand.
manifestMod signedEntry(std::string id, std::string file, std::string_view contents,
                        int64_t version = 1);

// A manifest that passes every rule for a key: project "OSTRUNE", pack_protocol 2, minecraft
// "1.20.1", forge "47.4.16", the given revision with modpack_version "2025.01.31-r<revision>",
// and `mods`. As a document, so that a test can change a member before writing it.
nlohmann::ordered_json manifestDocument(int64_t revision, const std::vector<manifestMod>& mods);
std::string manifestJSON(int64_t revision, const std::vector<manifestMod>& mods);

}  // namespace ostrune::testing
