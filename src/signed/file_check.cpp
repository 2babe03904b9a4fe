#include "signed/file_check.h"

#include <algorithm>

#include "base/fileio.h"
#include "crypto/crypto.h"
#include "signed/zip_listing.h"

namespace ostrune {
namespace {

constexpr int64_t kHashChunk = 1 << 20;

// The SHA-256 of the whole open file, read in chunks; the cancellation is noticed between them.
// A file of `size` bytes needs no larger buffer than that (one that grew since is still read to
// its end).
result<std::string> hashFile(const readableFile& file, int64_t size, const cancelToken& cancel) {
  sha256Stream digest;
  std::string chunk(static_cast<size_t>(std::clamp<int64_t>(size, 4096, kHashChunk)), '\0');
  for (int64_t offset = 0;;) {
    if (cancel.fired()) {
      return fail(error::make("hashing " + file.path() + ": cancelled", errorKind::cancelled));
    }
    const result<size_t> n = file.readAt(offset, chunk.data(), chunk.size());
    if (!n) return fail(n.error());
    if (*n == 0) break;
    digest.update(std::string_view(chunk.data(), *n));
    offset += static_cast<int64_t>(*n);
  }
  return digest.hexDigest();
}

}  // namespace

result<std::string> fileSHA256(const std::string& path, const cancelToken& cancel) {
  result<readableFile> file = readableFile::open(path);
  if (!file) return fail(file.error());
  const result<int64_t> size = file->size();
  return hashFile(*file, size.value_or(kHashChunk), cancel);
}

bool matchesSigned(const std::string& path, const manifestMod& entry) {
  return matchesSigned(path, entry, cancelToken::never());
}

bool matchesSigned(const std::string& path, const manifestMod& entry, const cancelToken& cancel) {
  return checkSigned(path, entry, cancel).passed();
}

fileCheck checkSigned(const std::string& path, const manifestMod& entry,
                      const cancelToken& cancel) {
  using failure = fileCheck::failure;
  // The cheap tests first: a wrong size costs no read, a wrong digest no archive parsing.
  const result<fileInfo> info = lstatPath(path);
  if (!info) {
    return {.failed = info.error().is(errorKind::notExist) ? failure::missing : failure::unreadable,
            .err = info.error()};
  }
  if (info->type != fileType::regular) return {.failed = failure::notRegular};
  if (info->size != entry.Size) return {.failed = failure::size, .foundSize = info->size};
  // One open file for both reads: the archive checked is the content just hashed.
  const result<readableFile> file = readableFile::open(path);
  if (!file) return {.failed = failure::unreadable, .err = file.error()};
  const result<std::string> digest = hashFile(*file, entry.Size, cancel);
  if (!digest) return {.failed = failure::unreadable, .err = digest.error()};
  if (*digest != entry.SHA256) return {.failed = failure::digest, .foundSHA256 = *digest};
  const result<bool> listed = zipListsAll(*file, {manifestRules::kModDescriptor});
  if (!listed) return {.failed = failure::notZip, .err = listed.error()};
  if (!*listed) return {.failed = failure::noModDescriptor};
  return {};
}

}  // namespace ostrune
