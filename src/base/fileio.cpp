#include "base/fileio.h"

#include <algorithm>

#include <fmt/format.h>

// The handle's life and the bounded read, the same on every platform; opening, reading and
// closing are the platform files'.
namespace ostrune {
namespace {

error tooLarge(const std::string& path, size_t limit) {
  return error::make(fmt::format("read {}: file is larger than {} bytes", path, limit));
}

}  // namespace

result<std::string> readFileBounded(const std::string& path, size_t limit) {
  result<readableFile> file = readableFile::open(path);
  if (!file) return fail(file.error());
  // The size answers at once for a file that is already too large; the read below still stops
  // one byte past the limit, since the file may grow meanwhile or report no size at all.
  if (result<int64_t> size = file->size(); size && *size > static_cast<int64_t>(limit)) {
    return fail(tooLarge(path, limit));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const size_t want = std::min(sizeof buf, limit + 1 - out.size());
    result<size_t> n = file->readAt(static_cast<int64_t>(out.size()), buf, want);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
    if (out.size() > limit) return fail(tooLarge(path, limit));
  }
  return out;
}

readableFile::readableFile(readableFile&& o) noexcept
    : path_(std::move(o.path_)), handle_(o.handle_) {
  o.handle_ = -1;
}

readableFile& readableFile::operator=(readableFile&& o) noexcept {
  if (this != &o) {
    close();
    path_ = std::move(o.path_);
    handle_ = o.handle_;
    o.handle_ = -1;
  }
  return *this;
}

readableFile::~readableFile() { close(); }

exclusiveFile::exclusiveFile(exclusiveFile&& o) noexcept
    : path_(std::move(o.path_)), handle_(o.handle_) {
  o.handle_ = -1;
}

exclusiveFile& exclusiveFile::operator=(exclusiveFile&& o) noexcept {
  if (this != &o) {
    // A writer that cares about a failed close closes explicitly before giving the file up.
    (void)close();
    path_ = std::move(o.path_);
    handle_ = o.handle_;
    o.handle_ = -1;
  }
  return *this;
}

// The unwinding path; see operator=.
exclusiveFile::~exclusiveFile() { (void)close(); }

}  // namespace ostrune
