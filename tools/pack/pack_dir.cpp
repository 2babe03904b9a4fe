#include "pack/pack_dir.h"

#include <nlohmann/json.hpp>

#include "base/fileio.h"
#include "base/path.h"
#include "signed/base64.h"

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
  const auto outer = nlohmann::json::parse(envelope, nullptr, false);
  if (!outer.is_object() || !outer.contains("payload") || !outer["payload"].is_string()) {
    return std::nullopt;
  }
  result<std::string> payload = decodeBase64(outer["payload"].get<std::string>());
  if (!payload) return std::nullopt;
  const auto doc = nlohmann::json::parse(*payload, nullptr, false);
  if (!doc.is_object() || !doc.contains("modpack_version") || !doc["modpack_version"].is_string()) {
    return std::nullopt;
  }
  return doc["modpack_version"].get<std::string>();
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
