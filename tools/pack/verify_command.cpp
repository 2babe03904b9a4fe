// ostrune-pack verify: an envelope checked exactly as ostrune-updater checks it.
#include "pack/command.h"

#include <fmt/format.h>

#include "base/fileio.h"
#include "pack/command_helpers.h"
#include "pack/envelope.h"
#include "pack/keys.h"
#include "base/base64.h"
#include "signed/manifest.h"
#include "signed/manifest_json.h"

namespace ostrune::pack {
namespace {

error verify(const commandArgs& a, const commandContext& c) {
  const std::string& path = a.positional[0];
  result<std::string> der = readPublicKey(a.get("public-key"));
  if (!der) return optionFault("public-key", der.error());
  const std::string heldID = keyID(*der);
  result<std::string> envelope = readFile(path);
  if (!envelope) return envelope.error();
  if (bareManifest(*envelope)) {
    return error::make(fmt::format(
        "{}: not an envelope: a bare manifest, which nobody has signed (it has no \"payload\"); "
        "sign it with ostrune-pack sign, or verify the envelope publish wrote",
        path));
  }
  result<manifest> m = verifyEnvelope(*envelope, *der);
  if (!m) {
    std::string detail;
    signedEnvelope given;
    const bool readable = !readJSON(*envelope, given, ostrune::envelopeFields());
    if (readable && m.error().message() == "unexpected signing key") {
      detail = given.Algorithm != manifestRules::kAlgorithm
                   ? fmt::format("\"algorithm\" is \"{}\", not \"{}\"", given.Algorithm,
                                 manifestRules::kAlgorithm)
                   : fmt::format("the envelope names key id {}, the public key given is key id {}",
                                 given.KeyID.empty() ? "(none)" : given.KeyID, heldID);
    } else if (readable && (m.error().message() == "invalid pack protocol/revision" ||
                            m.error().message() == "invalid or duplicate mod entry")) {
      if (result<std::string> payload = decodeBase64(given.Payload)) {
        detail = manifestFault(*payload);
      }
    }
    return error::make(fmt::format("{}: refused: {}{}{}", path, m.error().message(),
                                   detail.empty() ? "" : ": ", detail));
  }
  c.out << fmt::format("{}: accepted, {}, key id {} (the public key given)\n", path, describe(*m),
                       heldID);
  return {};
}

}  // namespace

command verifyCommand() {
  return {"verify",
          {"public-key"},
          {},
          {"public-key"},
          {"ENVELOPE"},
          R"(Usage: ostrune-pack verify --public-key PUB ENVELOPE

Checks ENVELOPE exactly as ostrune-updater does: signature, key id, pack identity, revision and
every entry. PUB is public-key.txt as keygen writes it, or the key text itself. Prints the
revision, version, entries, total size and key id; exits 1 with the reason when it is refused,
naming the envelope's key id and the given key's when they differ. A bare manifest (build's
output, not yet signed) is named as such.
)",
          verify};
}

}  // namespace ostrune::pack
