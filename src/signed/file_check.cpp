#include "signed/file_check.h"

#include <algorithm>

#include "base/fileio.h"
#include "crypto/crypto.h"
#include "signed/zip_listing.h"

namespace ostrune {
namespace {

constexpr int64_t kHashChunk = 1 << 20;
// The last bytes of a file that the zip listing searches for the end record: the record with the
// longest comment it can carry.
constexpr int64_t kZipTail = 22 + 0xFFFF;

// How many bytes to read next at `offset` of a file expected to be `size` bytes long: whole
// chunks, except that the last read takes at least the zip listing's tail (or the whole file), so
// that those bytes are still in the buffer when the hashing ends. At or past the expected end,
// one more chunk, which finds the end of the file or shows that it grew.
size_t nextRead(int64_t offset, int64_t size) {
  const int64_t left = size - offset;
  if (left <= 0) return static_cast<size_t>(kHashChunk);
  if (left > kHashChunk && left - kHashChunk < kZipTail) {
    return static_cast<size_t>(left - kZipTail);
  }
  return static_cast<size_t>(std::min(left, kHashChunk));
}

// The SHA-256 of the whole open file, read into `buffer` in chunks; the cancellation is noticed
// between them. A file of `size` bytes needs no larger buffer than that; one that grew since is
// still read to its end. `tail` receives the file's last bytes as the buffer holds them at the end.
result<std::string> hashFile(const readableFile& file, int64_t size, const cancelToken& cancel,
                             std::string& buffer, std::string_view& tail) {
  sha256Stream digest;
  // Grown without being filled: every byte used is read into first, and the listing may have
  // left the buffer shorter, which must not cost a fill of up to a chunk for each file.
  const auto room = static_cast<size_t>(std::clamp<int64_t>(size, 4096, kHashChunk));
  if (buffer.size() < room) buffer.resize_and_overwrite(room, [](char*, size_t n) { return n; });
  tail = {};
  for (int64_t offset = 0;;) {
    if (cancel.fired()) {
      return fail(error::make("hashing " + file.path() + ": cancelled", errorKind::cancelled));
    }
    const size_t want = std::min(nextRead(offset, size), buffer.size());
    const result<size_t> n = file.readAt(offset, buffer.data(), want);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    tail = std::string_view(buffer.data(), *n);
    digest.update(tail);
    offset += static_cast<int64_t>(*n);
  }
  return digest.hexDigest();
}

}  // namespace

result<std::string> fileSHA256(const std::string& path, const cancelToken& cancel) {
  result<readableFile> file = readableFile::open(path);
  if (!file) return fail(file.error());
  const result<int64_t> size = file->size();
  std::string buffer;
  std::string_view tail;
  return hashFile(*file, size.value_or(kHashChunk), cancel, buffer, tail);
}

bool matchesSigned(const std::string& path, const manifestMod& entry) {
  return matchesSigned(path, entry, cancelToken::never());
}

bool matchesSigned(const std::string& path, const manifestMod& entry, const cancelToken& cancel) {
  return checkSigned(path, entry, cancel).passed();
}

fileCheck checkSigned(const std::string& path, const manifestMod& entry,
                      const cancelToken& cancel) {
  return fileChecker().check(path, entry, cancel);
}

bool fileChecker::matches(const std::string& path, const manifestMod& entry,
                          const cancelToken& cancel) {
  return check(path, entry, cancel).passed();
}

fileCheck fileChecker::check(const std::string& path, const manifestMod& entry,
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
  const result<readableFile> file = readableFile::open(path);
  if (!file) return {.failed = failure::unreadable, .err = file.error()};
  std::string_view tail;
  const result<std::string> digest = hashFile(*file, entry.Size, cancel, buffer_, tail);
  if (!digest) return {.failed = failure::unreadable, .err = digest.error()};
  if (*digest != entry.SHA256) return {.failed = failure::digest, .foundSHA256 = *digest};
  // The digest matched, so the bytes just hashed are the listed file, entry.Size long, and the
  // archive checked is exactly that content: its last bytes are listed from memory.
  const result<bool> listed =
      zipListsAll(zipSource{*file, buffer_, tail, entry.Size}, {manifestRules::kModDescriptor});
  if (!listed) return {.failed = failure::notZip, .err = listed.error()};
  if (!*listed) return {.failed = failure::noModDescriptor};
  return {};
}

}  // namespace ostrune
