#include "signed/manifest_store.h"

#include "base/config.h"
#include "base/fileio.h"
#include "base/path.h"
#include "signed/atomic_file.h"

namespace ostrune {

error rememberManifest(const std::string& dataDir, std::string_view raw, const manifest& m,
                       std::string_view pinnedPublicKey) {
  const std::string path = joinPath({dataDir, config::kStoredManifestName});
  const result<fileInfo> info = lstatPath(path);
  if (!info) {
    if (!info.error().is(errorKind::notExist)) return info.error();
    return atomicBytes(path, raw);
  }
  // A link, even to a valid envelope, is not the file this program wrote.
  if (info->type != fileType::regular || info->size > static_cast<int64_t>(kMaxEnvelopeBytes)) {
    return error::make("invalid manifest state");
  }
  const result<std::string> storedRaw = readFile(path);
  if (!storedRaw) return storedRaw.error();
  const result<manifest> stored = verifyProduction(*storedRaw, pinnedPublicKey);
  if (!stored) return stored.error();

  if (stored->Revision > m.Revision ||
      (stored->Revision == m.Revision && stored->Payload != m.Payload)) {
    return error::make("manifest rollback or revision conflict");
  }
  // The same pack again: the stored copy stays as it is, whatever the new envelope looks like.
  if (stored->Revision == m.Revision) return {};
  return atomicBytes(path, raw);
}

}  // namespace ostrune
