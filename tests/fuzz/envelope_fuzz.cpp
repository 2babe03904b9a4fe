// Envelope and manifest verification on arbitrary bytes. Each input is verified twice: as an
// envelope, against the key that signed the seed envelopes, and as a manifest payload, signed here
// with a key made at start-up, so that mutations reach the manifest rules behind the signature.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fixtures/test_keys.h"
#include "base/base64.h"
#include "signed/manifest.h"

namespace {

using namespace ostrune;

// Public half of the throw-away key that signed corpus/envelope/envelope-*; its private half
// was not kept.
constexpr std::string_view kSeedKey =
    "MCowBQYDK2VwAyEAC7CjNlxjUfOD71TR+bRLO80VMq42H4dqARM7qEnwrVs=";

const std::string& seedKeyDER() {
  static const std::string der = *decodeBase64(kSeedKey);
  return der;
}

const testing::signingKey& payloadKey() {
  static const testing::signingKey key = testing::signingKey::generate();
  return key;
}

// What an accepted manifest always satisfies.
void checkAccepted(const result<manifest>& m, std::string_view payload) {
  if (!m) return;
  const bool sound = !m->Payload.empty() && (payload.empty() || m->Payload == payload) &&
                     !m->Mods.empty() && m->Mods.size() <= 10000 && m->Revision >= 1064 &&
                     m->Payload.size() <= kMaxPayloadBytes;
  if (!sound) __builtin_trap();
  for (const manifestMod& mod : m->Mods) {
    if (!validSignedName(mod.File) || mod.Size < 128 || mod.Version < 1) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  seedKeyDER();
  payloadKey();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkAccepted(verifyEnvelope(input, seedKeyDER()), "");
  if (size <= kMaxPayloadBytes) {
    const std::string envelope = payloadKey().envelope(input);
    checkAccepted(verifyEnvelope(envelope, payloadKey().publicDER()), input);
  }
  return 0;
}
