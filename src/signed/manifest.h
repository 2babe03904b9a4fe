// The signed pack manifest: verification of the envelope and every rule of its contents.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/shared_text.h"

namespace ostrune {

// The texts of a verified manifest share its payload's bytes (sharedText): a copy of the manifest
// or of an entry is cheap and stays valid on its own. An entry's texts read from the payload are
// kept alive by the entry as a whole (`TextOwner`), so that thousands of entries do not each count
// four owners: copy the entry, not one of its texts, to keep a text beyond the entry.
struct manifestMod {
  sharedText ID;                          // "id"
  sharedText File;                        // "file"
  sharedText URL;                         // "url"
  int64_t Size = 0;                       // "size"
  sharedText SHA256;                      // "sha256"
  int64_t Version = 0;                    // "version"
  std::shared_ptr<const void> TextOwner;  // what keeps its texts' bytes alive; never read from JSON
};

struct manifest {
  std::string Version;            // "modpack_version"
  std::string Project;            // "project"
  int64_t Protocol = 0;           // "pack_protocol"
  std::string Minecraft;          // "minecraft_version"
  std::string Forge;              // "forge_version"
  int64_t Revision = 0;           // "revision"
  std::vector<manifestMod> Mods;  // "mods"
  sharedText Payload;  // the decoded payload bytes exactly as signed; never read from JSON
};

inline constexpr size_t kMaxEnvelopeBytes = 3145728;
inline constexpr size_t kMaxPayloadBytes = 2097152;
// An Ed25519 signature, as the envelope carries it once decoded.
inline constexpr size_t kSignatureBytes = 64;

// What every accepted manifest holds: the updater refuses anything else, and ostrune-pack builds,
// checks and explains packs by the same values.
namespace manifestRules {
inline constexpr std::string_view kAlgorithm = "Ed25519";  // the envelope's "algorithm"
inline constexpr std::string_view kProject = "OSTRUNE";
inline constexpr int64_t kProtocol = 2;
inline constexpr std::string_view kMinecraft = "1.20.1";
inline constexpr std::string_view kForge = "47.4.16";
inline constexpr int64_t kFirstRevision = 1064;
inline constexpr int64_t kLastRevision = 9007199254740991;  // 2^53 - 1
inline constexpr size_t kMaxEntries = 10000;
inline constexpr int64_t kMinFileSize = 128;
inline constexpr int64_t kMaxFileSize = 4294967296;
// Every entry's "url" is this, its "sha256", "/" and its "file".
inline constexpr std::string_view kURLPrefix = "/client-pack/mods-v2/";
// The entry that makes a zip a Forge mod jar.
inline constexpr std::string_view kModDescriptor = "META-INF/mods.toml";
}  // namespace manifestRules

// The "url" an entry of this digest and file name must carry.
std::string modURL(std::string_view sha256, std::string_view file);

// Verifies `raw` against a DER SubjectPublicKeyInfo. Errors are exactly the texts of the rules
// ("manifest too large", "unexpected signing key", ...) or the reader's and parser's own.
result<manifest> verifyEnvelope(std::string_view raw, std::string_view publicKeyDER);
// Verifies against the pinned key, given as the standard Base64 of its DER bytes: the program's
// is `packTrust::pinnedPublicKey` (updater.h), never taken here from the build on its own.
result<manifest> verifyProduction(std::string_view raw, std::string_view pinnedPublicKey);
bool validSignedName(std::string_view name);

}  // namespace ostrune
