#include "signed/manifest_store.h"

#include "base/atomic_file.h"
#include "base/config.h"
#include "base/fileio.h"
#include "base/path.h"

namespace ostrune {

namespace {

std::string storedPath(const std::string& dataDir) {
  return joinPath({dataDir, config::kStoredManifestName});
}

}  // namespace

result<std::optional<manifest>> readStoredManifest(const std::string& dataDir,
                                                   std::string_view pinnedPublicKey) {
  const std::string path = storedPath(dataDir);
  const result<fileInfo> info = lstatPath(path);
  if (!info) {
    if (!info.error().is(errorKind::notExist)) return fail(info.error());
    return std::nullopt;
  }
  if (info->type != fileType::regular || info->size > static_cast<int64_t>(kMaxEnvelopeBytes)) {
    return fail("invalid manifest state");
  }
  const result<std::string> raw = readFile(path);
  if (!raw) return fail(raw.error());
  result<manifest> m = verifyProduction(*raw, pinnedPublicKey);
  if (!m) return fail(m.error());
  return std::move(*m);
}

error rememberManifest(const std::string& dataDir, std::string_view raw, const manifest& m,
                       std::string_view pinnedPublicKey) {
  const std::string path = storedPath(dataDir);
  result<std::optional<manifest>> found = readStoredManifest(dataDir, pinnedPublicKey);
  if (!found) return found.error();
  if (!*found) return atomicBytes(path, raw);
  const manifest& stored = **found;

  if (stored.Revision > m.Revision ||
      (stored.Revision == m.Revision && stored.Payload != m.Payload)) {
    return error::make("manifest rollback or revision conflict");
  }
  // The same pack again: the stored copy stays as it is, whatever the new envelope looks like.
  if (stored.Revision == m.Revision) return {};
  return atomicBytes(path, raw);
}

}  // namespace ostrune
