// The JSON form of the signed envelope and of the manifest it carries.
#pragma once

#include <string>
#include <string_view>

#include "json/json_record.h"
#include "signed/manifest.h"

namespace ostrune {

// The outer JSON object of a signed manifest; every member is a JSON string. `Text` holds the
// payload: a std::string where an envelope is made or edited (ostrune-pack, the test fixtures),
// a sharedText where the updater verifies one, so that the payload is read where it stands.
template <class Text>
struct basicEnvelope {
  std::string Algorithm;  // "algorithm"
  std::string KeyID;      // "key_id"
  Text Payload;           // "payload": the manifest JSON text in Base64
  std::string Signature;  // "signature": Ed25519 over the decoded payload, in Base64
};
using signedEnvelope = basicEnvelope<std::string>;
using envelopeView = basicEnvelope<sharedText>;

// The manifest's JSON keys: its reader and writer, and the faults its rules name, all use these.
namespace manifestKeys {
inline constexpr std::string_view kVersion = "modpack_version";
inline constexpr std::string_view kProject = "project";
inline constexpr std::string_view kProtocol = "pack_protocol";
inline constexpr std::string_view kMinecraft = "minecraft_version";
inline constexpr std::string_view kForge = "forge_version";
inline constexpr std::string_view kRevision = "revision";
inline constexpr std::string_view kMods = "mods";
// An entry's.
inline constexpr std::string_view kID = "id";
inline constexpr std::string_view kFile = "file";
inline constexpr std::string_view kURL = "url";
inline constexpr std::string_view kSize = "size";
inline constexpr std::string_view kSHA256 = "sha256";
inline constexpr std::string_view kModVersion = "version";
}  // namespace manifestKeys

// Both under the same keys.
const jsonRecord<signedEnvelope>& envelopeFields();
const jsonRecord<envelopeView>& envelopeViewFields();
// Every member but `Payload`, which is never read from JSON.
const jsonRecord<manifest>& manifestFields();

}  // namespace ostrune
