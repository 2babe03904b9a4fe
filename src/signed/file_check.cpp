#include "signed/file_check.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/fileio.h"
#include "signed/crypto.h"
#include "signed/zip_listing.h"

namespace ostrune {
namespace {

constexpr size_t kHashChunk = 1 << 20;

// The SHA-256 of the whole file, read in chunks; nothing when it cannot be read to the end.
std::optional<std::string> hashFile(const std::string& path) {
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                   std::ios::binary);
  if (!in) return std::nullopt;
  sha256Stream digest;
  std::string chunk(kHashChunk, '\0');
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    digest.update(std::string_view(chunk.data(), static_cast<size_t>(in.gcount())));
  }
  if (in.bad()) return std::nullopt;
  return digest.hexDigest();
}

}  // namespace

bool matchesSigned(const std::string& path, const manifestMod& entry) {
  // The cheap tests first: a wrong size costs no read, a wrong digest no archive parsing.
  const result<fileInfo> info = lstatPath(path);
  if (!info || info->type != fileType::regular || info->size != entry.Size) return false;
  const std::optional<std::string> digest = hashFile(path);
  if (!digest || *digest != entry.SHA256) return false;
  const result<std::vector<std::string>> names = zipEntryNames(path);
  return names && std::ranges::find(*names, "META-INF/mods.toml") != names->end();
}

}  // namespace ostrune
