#include "pack/pack_dir.h"

#include <utility>

#include "base/fileio.h"
#include "base/path.h"
#include "pack/envelope.h"

namespace ostrune::pack {

std::string envelopePath(std::string_view packDir) { return joinPath({packDir, kEnvelopeName}); }

std::string modsDir(std::string_view packDir) { return joinPath({packDir, kModsDirName}); }

std::string modDir(std::string_view packDir, std::string_view sha256) {
  return joinPath({packDir, kModsDirName, sha256});
}

std::string modPath(std::string_view packDir, std::string_view sha256, std::string_view file) {
  return joinPath({packDir, kModsDirName, sha256, file});
}

std::optional<std::string> envelopeVersion(std::string_view envelope) {
  result<folderEnvelope> read = unverifiedEnvelope(envelope);
  if (!read || read->contents.Version.empty()) return std::nullopt;
  return std::move(read->contents.Version);
}

result<std::string> publishedVersion(const std::string& packDir) {
  const std::string path = envelopePath(packDir);
  result<std::string> text = readFile(path);
  if (!text) return fail(text.error());
  std::optional<std::string> version = envelopeVersion(*text);
  if (!version) return fail(fmt::format("{}: not an envelope with a pack version", path));
  return std::move(*version);
}

}  // namespace ostrune::pack
