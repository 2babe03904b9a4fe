// One mod file from the pack server into its partial download beside the target, checked whole
// before it may take the target's name. A transfer that stops early leaves what arrived there,
// and the next download of the same file asks only for the rest.
#include "sync/download_signed.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fileio.h"
#include "base/path.h"
#include "net/http_errors.h"
#include "signed/file_check.h"
#include "sync/ready_file.h"
#include "sync/support_lines.h"

namespace ostrune {
namespace {

constexpr size_t kCopyChunk = 256 * 1024;

// What may come off the wire for a file of `size` bytes: room for a gzip body that came out
// larger than the file, never a body that decodes to little or nothing for ever.
int64_t wireBound(int64_t size) { return 2 * size + 64 * 1024; }

error verificationFailed() { return error::make("SHA-256/JAR verification failed"); }

// The partial download of one entry, open at its end. On every way out it is closed (so that it
// can be removed on every platform) and removed, unless keep() said that what arrived waits for
// the next download; an empty one never waits. After the final rename the removal finds nothing.
class partialFile {
 public:
  static result<partialFile> open(const std::string& path) {
    result<exclusiveFile> f = exclusiveFile::openAtEnd(path);
    if (!f) return fail(f.error());
    return partialFile(std::move(*f));
  }
  partialFile(partialFile&& o) noexcept
      : file_(std::exchange(o.file_, std::nullopt)), size_(o.size_), keep_(o.keep_) {}
  partialFile(const partialFile&) = delete;
  partialFile& operator=(const partialFile&) = delete;
  ~partialFile() {
    if (!file_) return;  // moved from
    // Best effort on the way out: a leftover ".part" file is never taken for a mod.
    (void)file_->close();
    if (!keep_ || size_ == 0) (void)removeFile(file_->path());
  }

  const std::string& path() const { return file_->path(); }
  int64_t size() const { return size_; }
  void keep() { keep_ = true; }

  error write(std::string_view data) {
    if (error e = file_->write(data)) return e;
    size_ += static_cast<int64_t>(data.size());
    return {};
  }
  // On disk before a rename gives it a name that counts, so that a power cut cannot leave an
  // empty or partial file under that name.
  error syncAndClose() {
    const error syncErr = file_->sync();
    const error closeErr = file_->close();
    return syncErr ? syncErr : closeErr;
  }
  // Drops what arrived before: the file starts again empty.
  error restart() {
    const std::string at = path();
    (void)file_->close();
    if (error e = removeFile(at)) return e;
    result<exclusiveFile> f = exclusiveFile::openAtEnd(at);
    if (!f) return f.error();
    file_ = std::move(*f);
    size_ = 0;
    return {};
  }

 private:
  explicit partialFile(exclusiveFile f) : file_(std::move(f)), size_(file_->sizeAtOpen()) {}
  std::optional<exclusiveFile> file_;
  int64_t size_ = 0;
  bool keep_ = false;
};

struct copyResult {
  error readErr;   // the transfer stopped: what arrived may wait for the next download
  error writeErr;  // a local fault: nothing is kept
};

// Copies at most `limit` bytes of the body into `out`, so that an over-long body is never read in
// full and shows up as bytes beyond the expected size.
copyResult copyBody(httpResponse& body, partialFile& out, int64_t limit) {
  std::vector<char> buf(kCopyChunk);
  for (int64_t copied = 0; copied < limit;) {
    const auto want = static_cast<size_t>(std::min<int64_t>(limit - copied, kCopyChunk));
    result<size_t> n = body.read(buf.data(), want);
    if (!n) return {n.error(), {}};
    if (*n == 0) break;
    if (error e = out.write(std::string_view(buf.data(), *n))) return {{}, e};
    copied += static_cast<int64_t>(*n);
  }
  return {};
}

// Whether a ranged answer is exactly the rest of the file from `from` on.
bool continuesAt(const httpResponse& resp, int64_t from, int64_t size) {
  return resp.status() == 206 &&
         resp.header("Content-Range") == fmt::format("bytes {}-{}/{}", from, size - 1, size);
}

}  // namespace

error downloadSigned(updater& u, const cancelToken& cancel, const std::string& target,
                     const manifestMod& entry, std::chrono::nanoseconds stallTimeout) {
  const std::string path = partialDownload(dirPath(target), entry);
  if (result<fileInfo> there = lstatPath(path); there) {
    // Anything but a regular file under that name is no download of ours: it goes (a link is
    // removed, never followed).
    if (there->type != fileType::regular) (void)removeFile(path);
    // As long as the entry: the last download stopped between its last byte and its rename.
    if (there->type == fileType::regular && there->size >= entry.Size) {
      if (there->size == entry.Size && matchesSigned(path, entry, cancel)) {
        return renameReplace(path, target);
      }
      if (!cancel.fired()) (void)removeFile(path);
    }
  }
  result<partialFile> part = partialFile::open(path);
  if (!part) return part.error();

  httpRequest req;
  req.url = u.trust.packServerOrigin + entry.URL;
  req.cancel = &cancel;
  req.maxWireBytes = wireBound(entry.Size);
  if (part->size() > 0 && part->size() < entry.Size) req.rangeFrom = part->size();
  const httpClient client = u.client.withStallTimeout(stallTimeout);
  result<httpResponse> resp = client.get(req);
  if (!resp) {
    part->keep();
    return resp.error();
  }
  if (req.rangeFrom) {
    if (continuesAt(*resp, *req.rangeFrom, entry.Size)) {
      u.logf("INFO", "download continues: {} from byte {} of {}", entry.File, *req.rangeFrom,
             entry.Size);
    } else {
      // Bytes from two offsets are never spliced: the whole file, from its first byte. A 200 is
      // that already; another range or a refused one asks again.
      if (error e = part->restart()) return e;
      const int64_t refused = resp->status();
      req.rangeFrom.reset();
      if (refused == 206 || refused == 416) {
        resp = fail("");  // the earlier answer's body closes before the next request
        resp = client.get(req);
        if (!resp) return resp.error();
      }
    }
  }
  if (const int64_t wanted = req.rangeFrom ? 206 : 200; resp->status() != wanted) {
    return error::make(fmt::format("HTTP {}", resp->status()));
  }

  const copyResult copied = copyBody(*resp, *part, entry.Size - part->size() + 1);
  if (copied.readErr) {
    part->keep();
    return copied.readErr;
  }
  if (copied.writeErr) return copied.writeErr;
  if (error e = part->syncAndClose()) return e;

  // The check's size test also catches a body of another length: the file holds what was written.
  const fileCheck check = checkSigned(part->path(), entry, cancel);
  if (check.passed()) {
    // Whole and checked: should the rename fail, the next download finds it as it is.
    part->keep();
    return renameReplace(part->path(), target);
  }
  // A check cut short says nothing about the file.
  if (cancel.fired()) {
    part->keep();
    return cancelledError(req.url);
  }
  logFailedCheck(u, "download", entry, check);
  return verificationFailed();
}

}  // namespace ostrune
