#include "signed/manifest_store.h"

#include "base/atomic_file.h"
#include "base/config.h"
#include "base/fileio.h"
#include "base/path.h"
#include "base/base64.h"
#include "signed/key_id.h"
#include "signed/manifest_json.h"
#include "signed/patterns.h"

namespace ostrune {

namespace {

std::string storedPath(const std::string& dataDir) {
  return joinPath({dataDir, config::kStoredManifestName});
}

// The key id of `raw` when it is an envelope in every way that can be checked without its key
// (the algorithm, a key id of the digest's form, a payload and a signature that decode to their
// sizes) and that id is not the pinned key's. Empty otherwise.
std::string otherKeyID(std::string_view raw, std::string_view pinnedPublicKey) {
  envelopeView envelope;
  if (readJSON(raw, envelope, envelopeViewFields())) return {};
  if (envelope.Algorithm != manifestRules::kAlgorithm || !matchesDigestPattern(envelope.KeyID)) {
    return {};
  }
  const std::string pinned = pinnedKeyID(pinnedPublicKey);
  if (pinned.empty() || envelope.KeyID == pinned) return {};
  const result<std::string> payload = decodeBase64(envelope.Payload.view());
  const result<std::string> signature = decodeBase64(envelope.Signature);
  if (!payload || payload->size() > kMaxPayloadBytes || !signature ||
      signature->size() != kSignatureBytes) {
    return {};
  }
  return envelope.KeyID;
}

struct storedCopy {
  std::optional<manifest> pinned;  // verified against the pinned key
  std::string otherKeyID;          // a sound envelope of this other key is stored instead
};

result<storedCopy> readStored(const std::string& dataDir, std::string_view pinnedPublicKey) {
  const std::string path = storedPath(dataDir);
  const result<fileInfo> info = lstatPath(path);
  if (!info) {
    if (!info.error().is(errorKind::notExist)) return fail(info.error());
    return storedCopy{};
  }
  if (info->type != fileType::regular || info->size > static_cast<int64_t>(kMaxEnvelopeBytes)) {
    return fail("invalid manifest state");
  }
  const result<std::string> raw = readFile(path);
  if (!raw) return fail(raw.error());
  result<manifest> m = verifyProduction(*raw, pinnedPublicKey);
  if (m) return storedCopy{std::move(*m), {}};
  if (std::string other = otherKeyID(*raw, pinnedPublicKey); !other.empty()) {
    return storedCopy{std::nullopt, std::move(other)};
  }
  return fail(m.error());
}

}  // namespace

result<std::optional<manifest>> readStoredManifest(const std::string& dataDir,
                                                   std::string_view pinnedPublicKey) {
  result<storedCopy> found = readStored(dataDir, pinnedPublicKey);
  if (!found) return fail(found.error());
  return std::move(found->pinned);
}

error rememberManifest(const std::string& dataDir, std::string_view raw, const manifest& m,
                       std::string_view pinnedPublicKey, std::string* replacedKeyID) {
  if (replacedKeyID) replacedKeyID->clear();
  const std::string path = storedPath(dataDir);
  result<storedCopy> found = readStored(dataDir, pinnedPublicKey);
  if (!found) return found.error();
  if (!found->pinned) {
    if (error e = atomicBytes(path, raw)) return e;
    if (replacedKeyID) *replacedKeyID = found->otherKeyID;
    return {};
  }
  const manifest& stored = *found->pinned;

  if (stored.Revision > m.Revision ||
      (stored.Revision == m.Revision && stored.Payload != m.Payload)) {
    return error::make("manifest rollback or revision conflict");
  }
  // The same pack again: the stored copy stays as it is, whatever the new envelope looks like.
  if (stored.Revision == m.Revision) return {};
  return atomicBytes(path, raw);
}

}  // namespace ostrune
