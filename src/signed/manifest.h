// The signed pack manifest: verification of the envelope and every rule of its contents.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ostrune {

struct manifestMod {
  std::string ID;      // "id"
  std::string File;    // "file"
  std::string URL;     // "url"
  int64_t Size = 0;    // "size"
  std::string SHA256;  // "sha256"
  int64_t Version = 0; // "version"
};

struct manifest {
  std::string Version;    // "modpack_version"
  std::string Project;    // "project"
  int64_t Protocol = 0;   // "pack_protocol"
  std::string Minecraft;  // "minecraft_version"
  std::string Forge;      // "forge_version"
  int64_t Revision = 0;   // "revision"
  std::vector<manifestMod> Mods;  // "mods"
  std::string Payload;    // the decoded payload bytes exactly as signed; never read from JSON
};

inline constexpr size_t kMaxEnvelopeBytes = 3145728;
inline constexpr size_t kMaxPayloadBytes = 2097152;

// Verifies `raw` against a DER SubjectPublicKeyInfo. Errors are exactly the texts of the rules
// ("manifest too large", "unexpected signing key", ...) or the reader's and parser's own.
result<manifest> verifyEnvelope(std::string_view raw, std::string_view publicKeyDER);
// Verifies against the pinned key, given as the standard Base64 of its DER bytes: the program's
// is `packTrust::pinnedPublicKey` (updater.h), never taken here from the build on its own.
result<manifest> verifyProduction(std::string_view raw, std::string_view pinnedPublicKey);
bool validSignedName(std::string_view name);

}  // namespace ostrune
