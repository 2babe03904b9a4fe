// ostrune-pack sign: a manifest signed into the envelope that clients download.
#include "pack/command.h"

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/fileio.h"
#include "pack/command_helpers.h"
#include "pack/envelope.h"
#include "pack/keys.h"
#include "signed/manifest_json.h"

namespace ostrune::pack {
namespace {

error sign(const commandArgs& a, const commandContext& c) {
  const std::string manifestPath = a.get("manifest");
  const std::string target = a.get("out");
  result<signingKey> key = signingKey::load(a.get("key"));
  if (!key) return optionFault("key", key.error());
  const std::string id = keyID(key->publicDER());
  result<std::string> text = readFile(manifestPath);
  if (!text) return optionFault("manifest", text.error());
  if (!bareManifest(*text)) {
    signedEnvelope given;
    if (!readJSON(*text, given, ostrune::envelopeFields()) && !given.Payload.empty()) {
      return error::make(fmt::format(
          "{}: already an envelope (signed by key id {}), not a manifest; sign takes the manifest "
          "that build writes",
          manifestPath, given.KeyID.empty() ? "(none)" : given.KeyID));
    }
  }
  result<std::string> envelope = signEnvelope(*key, *text);
  if (!envelope) {
    return error::make(fmt::format("{}: the updater would refuse this manifest: {}", manifestPath,
                                   envelope.error().message()));
  }
  if (error e = atomicBytes(target, *envelope, 0644)) return e;
  result<manifest> m = verifyEnvelope(*envelope, key->publicDER());
  c.out << fmt::format("{}: signed, {}, key id {} (the key in {})\n", target, describe(*m), id,
                       a.get("key"));
  return {};
}

}  // namespace

command signCommand() {
  return {"sign",
          {"key", "manifest", "out"},
          {},
          {"key", "manifest", "out"},
          {},
          R"(Usage: ostrune-pack sign --key KEY --manifest FILE --out ENVELOPE

Signs the manifest bytes exactly as they are with the private key KEY and writes the envelope
{"algorithm":"Ed25519","key_id":...,"payload":...,"signature":...} to ENVELOPE (replaced
atomically). Refuses a manifest that ostrune-updater would refuse, with its reason and the entry,
field and value at fault. Prints the key id of the key, which the envelope carries.
)",
          sign};
}

}  // namespace ostrune::pack
