#include "pack/envelope.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/fileio.h"
#include "base/path.h"
#include "base/text.h"
#include "pack/pack_dir.h"
#include "base/base64.h"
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

result<folderEnvelope> unverifiedEnvelope(std::string_view text) {
  signedEnvelope envelope;
  if (error e = readJSON(text, envelope, ostrune::envelopeFields())) {
    return fail(fmt::format("not an envelope: {}", e.message()));
  }
  if (envelope.Payload.empty()) return fail("not an envelope: it has no \"payload\"");
  result<std::string> payload = decodeBase64(envelope.Payload);
  if (!payload) {
    return fail(fmt::format("\"payload\" is not Base64: {}", payload.error().message()));
  }
  // The manifest's texts are views of the payload, which they keep alive.
  const auto bytes = std::make_shared<const std::string>(std::move(*payload));
  folderEnvelope out;
  if (error e = readJSON(*bytes, out.contents, manifestFields(), bytes)) {
    return fail(fmt::format("\"payload\" is not a manifest: {}", e.message()));
  }
  out.keyID = envelope.KeyID;
  out.contents.Payload = sharedText::within(*bytes, bytes);
  return out;
}

result<std::optional<folderEnvelope>> readFolderEnvelope(const std::string& packDir) {
  const std::string path = envelopePath(packDir);
  return folderEnvelopeFrom(path, readFile(path));
}

result<std::optional<folderEnvelope>> folderEnvelopeFrom(const std::string& path,
                                                         const result<std::string>& text) {
  if (!text) {
    if (text.error().is(errorKind::notExist)) return std::nullopt;
    return fail(fmt::format("{}: {}", path, text.error().message()));
  }
  result<folderEnvelope> read = unverifiedEnvelope(*text);
  if (!read) return fail(fmt::format("{}: {}", path, read.error().message()));
  read->path = path;
  return std::move(*read);
}

namespace {

using namespace manifestRules;

// The file names a pack may hold, in words.
std::string fileNameRule() {
  return fmt::format(
      "a letter or digit, then letters, digits, '.', '_' or '-', ending in .jar, at most {} "
      "characters, no '..', no Windows device name",
      kMaxFileNameChars);
}

}  // namespace

std::string faultWords(const manifest& m, const ruleFault& f) {
  using enum manifestRule;
  const std::string_view v = f.value;
  switch (f.rule) {
    case project:
    case minecraft:
    case forge: {
      const std::string_view wanted = f.rule == project     ? kProject
                                      : f.rule == minecraft ? kMinecraft
                                                            : kForge;
      return fmt::format("\"{}\" is \"{}\", not \"{}\"", f.field, v, wanted);
    }
    case protocol:
      return fmt::format("\"{}\" is {}, not {}", f.field, v, kProtocol);
    case revision:
      return fmt::format("\"{}\" {} is outside {}..{}", f.field, v, kFirstRevision, kLastRevision);
    case versionForm:
      return fmt::format("\"{}\" \"{}\" is not of the form YYYY.MM.DD-rREVISION", f.field, v);
    case versionRevision:
      return fmt::format("\"{}\" \"{}\" does not end with -r{}, the \"{}\"", f.field, v, m.Revision,
                         manifestKeys::kRevision);
    case noEntries:
      return fmt::format("\"{}\" lists no entries", f.field);
    case tooManyEntries:
      return fmt::format("\"{}\" lists {} entries, more than {}", f.field, v, kMaxEntries);
    case fileName:
      return fmt::format("\"{}\" \"{}\" is not a name the updater allows ({})", f.field, v,
                         fileNameRule());
    case fileTaken: {
      const size_t earlier = *f.earlier + 1;
      const std::string_view first = m.Mods[*f.earlier].File;
      if (first == v) {
        return fmt::format("\"{}\" \"{}\" is listed by entry {} too", f.field, v, earlier);
      }
      return fmt::format("\"{}\" \"{}\" is entry {}'s \"{}\" apart from letter case", f.field, v,
                         earlier, first);
    }
    case id:
      return fmt::format("\"{}\" \"{}\" is not 1 to {} of a-z, 0-9, '_' and '-'", f.field, v,
                         kMaxIDBytes);
    case idTaken:
      return fmt::format("\"{}\" \"{}\" is entry {}'s id too", f.field, v, *f.earlier + 1);
    case entryVersion:
      return fmt::format("\"{}\" {} is below 1", f.field, v);
    case digest:
      return fmt::format("\"{}\" \"{}\" is not 64 lower-case hexadecimal digits", f.field, v);
    case size:
      return fmt::format("\"{}\" {} is outside {}..{}", f.field, v, kMinFileSize, kMaxFileSize);
    case url: {
      const manifestMod& mod = m.Mods[f.entry];
      return fmt::format("\"{}\" \"{}\" is not \"{}\"", f.field, v, modURL(mod.SHA256, mod.File));
    }
  }
  return {};
}

std::string faultText(const manifest& m, const ruleFault& f) {
  if (!isEntryRule(f.rule)) return faultWords(m, f);
  const manifestMod& mod = m.Mods[f.entry];
  return fmt::format("\"{}\" entry {} (id \"{}\", file \"{}\"): {}", manifestKeys::kMods,
                     f.entry + 1, mod.ID, mod.File, faultWords(m, f));
}

std::string manifestFault(std::string_view manifestBytes) {
  manifest m;
  if (error e = readJSON(manifestBytes, m, manifestFields())) {
    return fmt::format("not a manifest: {}", e.message());
  }
  const std::optional<ruleFault> f = firstRuleFault(m);
  return f ? faultText(m, *f) : std::string();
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
