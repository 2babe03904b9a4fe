/*
 * Signs manifest bytes into an envelope, reads a pack folder's envelope back, and puts into words
 * what is wrong with a manifest. Signing ends with verifyEnvelope on the finished text; only when
 * that refuses does manifestFault parse the same bytes again to find the entry to blame. Reading
 * back is separate: it decodes the envelope and its payload but checks neither the signature nor
 * the manifest rules. The fault helpers share one convention, an empty string for no fault, and
 * report the first fault only.
 */
#include "pack/envelope.h"

#include <map>
#include <memory>
#include <string>

#include "base/fileio.h"
#include "base/path.h"
#include "base/text.h"
#include "pack/folded_names.h"
#include "pack/manifest_builder.h"
#include "pack/pack_dir.h"
#include "signed/base64.h"
#include "signed/envelope_writer.h"
#include "signed/manifest_json.h"
#include "signed/patterns.h"

namespace ostrune::pack {

// The key id comes from the public half of the very key that signs, so id and signature cannot
// name different keys.
result<signedEnvelope> signedFields(const signingKey& key, std::string_view bytes) {
  result<std::string> signature = key.sign(bytes);
  if (!signature) return fail(signature.error());
  return envelopeOf(keyID(key.publicDER()), bytes, *signature);
}

result<std::string> signEnvelope(const signingKey& key, std::string_view manifestBytes) {
  result<signedEnvelope> fields = signedFields(key, manifestBytes);
  if (!fields) return fail(fields.error());
  // The newline goes on before the check, so the text verified is byte for byte the text returned.
  std::string envelope = envelopeJSON(*fields) + "\n";
  // What the updater would refuse is never published; its own word comes first, then what is at
  // fault.
  if (result<manifest> checked = verifyEnvelope(envelope, key.publicDER()); !checked) {
    const std::string fault = manifestFault(manifestBytes);
    // No fault here means the manifest passes these rules, so the refusal has another cause and
    // the updater's error stands alone.
    if (fault.empty()) return fail(checked.error());
    return fail(fmt::format("{}: {}", checked.error().message(), fault));
  }
  return envelope;
}

// Only a file that does not exist gives nullopt; an unreadable or malformed one is an error that
// starts with its path, so a caller cannot take a damaged envelope for a folder without one.
result<std::optional<folderEnvelope>> readFolderEnvelope(const std::string& packDir) {
  folderEnvelope out;
  out.path = envelopePath(packDir);
  result<std::string> text = readFile(out.path);
  if (!text) {
    if (text.error().is(errorKind::notExist)) return std::nullopt;
    return fail(fmt::format("{}: {}", out.path, text.error().message()));
  }
  signedEnvelope envelope;
  if (error e = readJSON(*text, envelope, ostrune::envelopeFields())) {
    return fail(fmt::format("{}: not an envelope: {}", out.path, e.message()));
  }
  if (envelope.Payload.empty()) {
    return fail(fmt::format("{}: not an envelope: it has no \"payload\"", out.path));
  }
  result<std::string> payload = decodeBase64(envelope.Payload);
  if (!payload) {
    return fail(fmt::format("{}: \"payload\" is not Base64: {}", out.path,
                            payload.error().message()));
  }
  // The manifest's texts are views of the payload, which they keep alive.
  const auto bytes = std::make_shared<const std::string>(std::move(*payload));
  if (error e = readJSON(*bytes, out.contents, manifestFields(), bytes)) {
    return fail(fmt::format("{}: \"payload\" is not a manifest: {}", out.path, e.message()));
  }
  out.keyID = envelope.KeyID;
  // Keeps the decoded bytes themselves, not a manifest written out anew, and shares ownership of
  // them, so they outlive this function.
  out.contents.Payload = sharedText::within(*bytes, bytes);
  return out;
}

namespace {

using namespace manifestRules;

// Strings are quoted, numbers are not. Both values deduce the same T, which is why callers wrap
// their text constants in std::string.
template <class T>
std::string mismatch(std::string_view field, const T& value, const T& wanted) {
  if constexpr (std::is_same_v<T, std::string>) {
    return fmt::format("\"{}\" is \"{}\", not \"{}\"", field, value, wanted);
  } else {
    return fmt::format("\"{}\" is {}, not {}", field, value, wanted);
  }
}

std::string identityFault(const manifest& m) {
  if (m.Project != kProject) return mismatch("project", m.Project, std::string(kProject));
  if (m.Protocol != kProtocol) return mismatch("pack_protocol", m.Protocol, kProtocol);
  if (m.Minecraft != kMinecraft) {
    return mismatch("minecraft_version", m.Minecraft, std::string(kMinecraft));
  }
  if (m.Forge != kForge) return mismatch("forge_version", m.Forge, std::string(kForge));
  if (m.Revision < kFirstRevision || m.Revision > kLastRevision) {
    return fmt::format("\"revision\" {} is outside {}..{}", m.Revision, kFirstRevision,
                       kLastRevision);
  }
  if (!matchesPackVersionPattern(m.Version)) {
    return fmt::format("\"modpack_version\" \"{}\" is not of the form YYYY.MM.DD-rREVISION",
                       m.Version);
  }
  // The dash is part of the suffix: for revision 12 a version ending in -r12 passes, while one
  // ending in -r112 does not.
  if (!m.Version.ends_with(fmt::format("-r{}", m.Revision))) {
    return fmt::format("\"modpack_version\" \"{}\" does not end with -r{}, the \"revision\"",
                       m.Version, m.Revision);
  }
  if (m.Mods.empty()) return "\"mods\" lists no entries";
  if (m.Mods.size() > kMaxEntries) {
    return fmt::format("\"mods\" lists {} entries, more than {}", m.Mods.size(), kMaxEntries);
  }
  return {};
}

std::string nameFault(const manifestMod& mod) {
  if (validSignedName(mod.File)) return {};
  return fmt::format("\"file\" \"{}\" is not a name the updater allows ({})", mod.File,
                     fileNameRule());
}

std::string idFault(const manifestMod& mod) {
  if (matchesIDPattern(mod.ID)) return {};
  return fmt::format("\"id\" \"{}\" is not 1 to {} of a-z, 0-9, '_' and '-'", mod.ID, kMaxIDBytes);
}

// The checks after the name, the id and their uniqueness.
std::string restFault(const manifestMod& mod) {
  if (mod.Version < 1) return fmt::format("\"version\" {} is below 1", mod.Version);
  if (!matchesDigestPattern(mod.SHA256)) {
    return fmt::format("\"sha256\" \"{}\" is not 64 lower-case hexadecimal digits", mod.SHA256);
  }
  if (mod.Size < kMinFileSize || mod.Size > kMaxFileSize) {
    return fmt::format("\"size\" {} is outside {}..{}", mod.Size, kMinFileSize, kMaxFileSize);
  }
  // The URL is rebuilt from the digest and the name and must match exactly, so an entry cannot
  // point elsewhere. It comes last because both parts have passed their own checks by then.
  const std::string url = modURL(mod.SHA256, mod.File);
  if (mod.URL != url) return fmt::format("\"url\" \"{}\" is not \"{}\"", mod.URL, url);
  return {};
}

}  // namespace

// Takes the bare manifest, not the envelope, and returns the first fault, or an empty string when
// every rule here holds.
std::string manifestFault(std::string_view manifestBytes) {
  manifest m;
  if (error e = readJSON(manifestBytes, m, manifestFields())) {
    return fmt::format("not a manifest: {}", e.message());
  }
  if (std::string fault = identityFault(m); !fault.empty()) return fault;
  // Entry numbers by name and by id.
  foldedNames<size_t> files;
  // Numbers count from 1, as the messages show them, so sameName subtracts 1 to index: the number
  // 3 stands for m.Mods[2].
  std::map<std::string, size_t> ids;
  const auto entry = [&](size_t i) {
    const manifestMod& mod = m.Mods[i];
    return fmt::format("\"mods\" entry {} (id \"{}\", file \"{}\")", i + 1, mod.ID, mod.File);
  };
  const auto sameName = [&](const manifestMod& mod, size_t earlier) {
    const sharedText& first = m.Mods[earlier - 1].File;
    return first == mod.File
               ? fmt::format("\"file\" \"{}\" is listed by entry {} too", mod.File, earlier)
               : fmt::format("\"file\" \"{}\" is entry {}'s \"{}\" apart from letter case",
                             mod.File, earlier, first);
  };
  // In the updater's order, so that the fault named is the one it stops at.
  for (size_t i = 0; i < m.Mods.size(); ++i) {
    const manifestMod& mod = m.Mods[i];
    std::string fault = nameFault(mod);
    // Each later check runs only while no fault is set, so an invalid name never reaches the clash
    // test and the earliest fault is kept.
    if (fault.empty()) {
      if (const size_t* earlier = files.lowerClash(mod.File, i + 1)) fault = sameName(mod, *earlier);
    }
    if (fault.empty()) fault = idFault(mod);
    if (fault.empty()) {
      // emplace leaves an id already present untouched, so at->second is still the number of the
      // entry that used it first. Ids need no case folding, since the pattern has already refused
      // capitals.
      if (const auto [at, fresh] = ids.emplace(mod.ID, i + 1); !fresh) {
        fault = fmt::format("\"id\" \"{}\" is entry {}'s id too", mod.ID, at->second);
      }
    }
    if (fault.empty()) fault = restFault(mod);
    if (!fault.empty()) return fmt::format("{}: {}", entry(i), fault);
  }
  // Names can differ in lower case yet agree in upper case. This needs its own pass after all the
  // other checks: in the loop above, such a clash at entry 2 would be reported ahead of a bad id
  // at entry 3.
  for (size_t i = 0; i < m.Mods.size(); ++i) {
    if (const size_t* earlier = files.upperClash(m.Mods[i].File, i + 1)) {
      return fmt::format("{}: {}", entry(i), sameName(m.Mods[i], *earlier));
    }
  }
  return {};
}

// Checks nothing and works on an empty manifest too, giving 0 entries and 0 bytes. The sum is
// 64-bit, so sizes may add up past 4 GiB; two entries of 100 and 200 bytes read as "2 entries, 300
// bytes in all".
std::string describe(const manifest& m) {
  int64_t total = 0;
  for (const manifestMod& mod : m.Mods) total += mod.Size;
  return fmt::format("revision {}, version {}, {} entries, {} bytes in all", m.Revision, m.Version,
                     m.Mods.size(), total);
}

}  // namespace ostrune::pack
