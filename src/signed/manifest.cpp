#include "signed/manifest.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/text.h"
#include "crypto/crypto.h"
#include "signed/base64.h"
#include "signed/manifest_json.h"
#include "signed/patterns.h"

namespace ostrune {
namespace {

using namespace manifestRules;

constexpr size_t kSignatureBytes = 64;

bool validIdentity(const manifest& m) {
  return m.Project == kProject && m.Protocol == kProtocol && m.Minecraft == kMinecraft &&
         m.Forge == kForge && m.Revision >= kFirstRevision && m.Revision <= kLastRevision &&
         matchesPackVersionPattern(m.Version) &&
         // The digits after "-r" are the revision itself, without leading zeros.
         m.Version.ends_with(fmt::format("-r{}", m.Revision));
}

// modURL(SHA256, File), compared without building it.
bool expectedURL(const manifestMod& mod) {
  std::string_view url = mod.URL;
  if (!url.starts_with(kURLPrefix)) return false;
  url.remove_prefix(kURLPrefix.size());
  if (!url.starts_with(mod.SHA256)) return false;
  url.remove_prefix(mod.SHA256.size());
  return url.size() == mod.File.size() + 1 && url[0] == '/' && url.substr(1) == mod.File;
}

bool isASCII(std::string_view name) {
  return std::ranges::all_of(name, [](char c) { return (c & 0x80) == 0; });
}

// A set of at most `capacity` names, in two arrays allocated up front, so that a manifest of
// thousands of entries costs no allocation per name: the names in insertion order, and an
// open-addressing table (linear probing) of small slots, each the high half of a name's hash and
// its place in the list. A probe compares names only where those hash bits agree, so it rarely
// reads the bytes of another name, which lie anywhere in the payload. The viewed bytes must
// outlive the set.
class nameSet {
 public:
  explicit nameSet(size_t capacity)
      : slots_(std::bit_ceil(std::max<size_t>(capacity * 2, 16))), mask_(slots_.size() - 1) {
    names_.reserve(capacity);
  }
  // False when `name` was inserted before.
  bool insert(std::string_view name) {
    const uint64_t hash = std::hash<std::string_view>{}(name);
    const auto tag = static_cast<uint32_t>(hash >> 32);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      slot& s = slots_[i];
      if (s.place == 0) {
        names_.push_back(name);
        s = {tag, static_cast<uint32_t>(names_.size())};
        return true;
      }
      if (s.tag == tag && names_[s.place - 1] == name) return false;
    }
  }

 private:
  struct slot {
    uint32_t tag = 0;
    uint32_t place = 0;  // 1 + the name's index in names_; 0 for a free slot
  };
  std::vector<std::string_view> names_;
  std::vector<slot> slots_;
  size_t mask_;
};

enum class letterCase { lower, upper };

// The folded names one after the other, reserved in full so that the set can point into it.
// Names that passed the file-name pattern are ASCII but for U+212A and U+017F, so the full case
// mapping is rarely needed; either way the result is never longer than the name.
class foldedNames {
 public:
  foldedNames(letterCase to, size_t totalBytes, size_t count) : to_(to), seen_(count) {
    text_.reserve(totalBytes);
  }
  // False when the folded name was seen before.
  bool insert(std::string_view name) {
    const size_t at = text_.size();
    if (isASCII(name)) {
      text_.append(name);
      const char from = to_ == letterCase::lower ? 'A' : 'a';
      for (char& c : std::span(text_).subspan(at)) {
        if (c >= from && c <= from + 25) c ^= 0x20;
      }
    } else {
      text_.append(to_ == letterCase::lower ? toLower(name) : toUpper(name));
    }
    return seen_.insert(std::string_view(text_).substr(at));
  }

 private:
  letterCase to_;
  std::string text_;
  nameSet seen_;
};

// Every entry in list order, each check in turn; ids are unique exactly, and file names without
// regard to case both lower-cased and upper-cased: NTFS compares names through its upper-case
// table, under which U+017F and S are one letter though their lower cases differ, and the
// lower-case rule already refuses U+212A beside k. Every refusal here has the one message, so the
// upper-cased names are compared last, and only when a name is not ASCII: ASCII names that differ
// lower-cased differ upper-cased too.
bool validEntries(const std::vector<manifestMod>& mods) {
  size_t total = 0;
  for (const manifestMod& mod : mods) total += mod.File.size();
  foldedNames lowered(letterCase::lower, total, mods.size());
  nameSet ids(mods.size());
  bool allASCII = true;
  for (const manifestMod& mod : mods) {
    if (!validSignedName(mod.File) || !lowered.insert(mod.File)) return false;
    if (!matchesIDPattern(mod.ID) || !ids.insert(mod.ID)) return false;
    if (mod.Version < 1 || !matchesDigestPattern(mod.SHA256)) return false;
    if (mod.Size < kMinFileSize || mod.Size > kMaxFileSize || !expectedURL(mod)) return false;
    allASCII = allASCII && isASCII(mod.File);
  }
  if (allASCII) return true;
  foldedNames uppered(letterCase::upper, total, mods.size());
  return std::ranges::all_of(mods,
                             [&](const manifestMod& mod) { return uppered.insert(mod.File); });
}

}  // namespace

std::string modURL(std::string_view sha256, std::string_view file) {
  return fmt::format("{}{}/{}", manifestRules::kURLPrefix, sha256, file);
}

bool validSignedName(std::string_view name) {
  return matchesFileNamePattern(name) && name.find("..") == std::string_view::npos &&
         !matchesReservedNamePattern(name);
}

result<manifest> verifyEnvelope(std::string_view raw, std::string_view publicKeyDER) {
  if (raw.size() > kMaxEnvelopeBytes) return fail("manifest too large");

  // The payload, most of the envelope, is read where it stands in `raw`.
  envelopeView envelope;
  if (error e = readJSON(raw, envelope, envelopeViewFields())) return fail(e);
  if (envelope.Algorithm != kAlgorithm) return fail("unexpected signing key");
  // The id is checked before the key is parsed: an envelope for another key never reaches it.
  if (envelope.KeyID != sha256Hex(publicKeyDER)) return fail("unexpected signing key");
  result<publicKey> key = parsePublicKey(publicKeyDER);
  if (!key) return fail(key.error());
  if (!key->isEd25519()) return fail("wrong key type");

  result<std::string> decoded = decodeBase64(envelope.Payload.view());
  if (!decoded || decoded->size() > kMaxPayloadBytes) return fail("invalid payload");
  // The manifest's texts are views of the payload, which they keep alive.
  const auto payload = std::make_shared<const std::string>(std::move(*decoded));
  const result<std::string> signature = decodeBase64(envelope.Signature);
  if (!signature || signature->size() != kSignatureBytes) return fail("INVALID SIGNATURE");
  if (!key->verifyEd25519(*payload, *signature)) return fail("INVALID SIGNATURE");

  manifest m;
  if (error e = readJSON(*payload, m, manifestFields(), payload)) return fail(e);
  if (!validIdentity(m)) return fail("invalid pack protocol/revision");
  if (m.Mods.empty() || m.Mods.size() > kMaxEntries) return fail("invalid pack protocol/revision");
  if (!validEntries(m.Mods)) return fail("invalid or duplicate mod entry");

  m.Payload = sharedText::within(*payload, payload);
  return m;
}

result<manifest> verifyProduction(std::string_view raw, std::string_view pinnedPublicKey) {
  const result<std::string> der = decodeBase64(pinnedPublicKey);
  if (!der) return fail(der.error());
  return verifyEnvelope(raw, *der);
}

}  // namespace ostrune
