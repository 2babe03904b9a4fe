#include "base/fileio.h"

#include <algorithm>
#include <random>

#include <fmt/format.h>

#include "base/fileio_primitives.h"
#include "base/path.h"

// What is the same on every platform: the order of a listing, whole and bounded reads, making
// directories and creating a uniquely named file, over the primitives each platform file defines.
namespace ostrune {
namespace {

error tooLarge(const std::string& path, size_t limit) {
  return error::make(fmt::format("read {}: file is larger than {} bytes", path, limit));
}

// The file from its start to its end; fails once more than `limit` bytes are read, without
// reading more than one byte past it.
result<std::string> readToEnd(const readableFile& file, size_t limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    const size_t room = limit - out.size();
    const size_t want = room < sizeof buf ? room + 1 : sizeof buf;
    result<size_t> n = file.readAt(static_cast<int64_t>(out.size()), buf, want);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
    if (out.size() > limit) return fail(tooLarge(file.path(), limit));
  }
  return out;
}

}  // namespace

result<std::vector<dirEntry>> listDir(const std::string& path) {
  result<std::vector<dirEntry>> entries = fileio::listEntries(path);
  // Byte order of the UTF-8 names, not the file system's own order.
  if (entries) {
    std::sort(entries->begin(), entries->end(),
              [](const dirEntry& a, const dirEntry& b) { return a.name < b.name; });
  }
  return entries;
}

result<std::string> readFile(const std::string& path) {
  result<readableFile> file = readableFile::open(path);
  if (!file) return fail(file.error());
  return readToEnd(*file, SIZE_MAX);
}

result<std::string> readFileBounded(const std::string& path, size_t limit) {
  result<readableFile> file = readableFile::open(path);
  if (!file) return fail(file.error());
  // The size answers at once for a file that is already too large; the read still stops one
  // byte past the limit, since the file may grow meanwhile or report no size at all.
  if (result<int64_t> size = file->size(); size && *size > static_cast<int64_t>(limit)) {
    return fail(tooLarge(path, limit));
  }
  return readToEnd(*file, limit);
}

error createDirectories(const std::string& path, unsigned mode) {
  const result<fileio::entryAt> there = fileio::examine(path);
  if (!there) return there.error();
  if (*there == fileio::entryAt::directory) return {};
  if (*there == fileio::entryAt::other) return fileio::notADirectory(path);
  // A root, a drive or a bare name's "." is there or is not: nothing above it to make.
  const std::string parent = dirPath(path);
  if (parent != path && parent != ".") {
    if (error e = createDirectories(parent, mode)) return e;
  }
  error e = fileio::makeDirectory(path, mode);
  // Made meanwhile by someone else, which is as good.
  if (e && fileio::nameTaken(e) &&
      fileio::examine(path).value_or(fileio::entryAt::nothing) == fileio::entryAt::directory) {
    return {};
  }
  return e;
}

result<exclusiveFile> exclusiveFile::create(const std::string& dir, std::string_view prefix,
                                            std::string_view suffix, unsigned mode) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::string name = fmt::format("{}{}{}", prefix, rng() % 4294967296ULL, suffix);
    std::string path = joinPath({dir, name});
    result<scopedFile> file = fileio::createNew(path, mode);
    if (file) return exclusiveFile(std::move(path), std::move(*file));
    if (!fileio::nameTaken(file.error())) return fail(file.error());
  }
  return fail(fmt::format("open {}: too many temporary files", dir));
}

}  // namespace ostrune
