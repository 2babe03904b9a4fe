// One mod file from the pack server into a temporary file beside its target, checked before it
// may take the target's name.
#include "sync/download_signed.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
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

// Bounds the wait for the answer and each stall of the body, not a large file on a slow link.
constexpr std::chrono::seconds kDownloadTimeout{300};
constexpr size_t kCopyChunk = 256 * 1024;

// Owns the temporary download: closes it (so that it can be removed on every platform), then
// removes it, on every way out. After the final rename the removal finds nothing.
class temporaryDownload {
 public:
  explicit temporaryDownload(exclusiveFile file) : file_(std::move(file)) {}
  temporaryDownload(const temporaryDownload&) = delete;
  temporaryDownload& operator=(const temporaryDownload&) = delete;
  ~temporaryDownload() {
    // Best effort on the way out: a leftover ".part" file is never taken for a mod.
    (void)file_.close();
    (void)removeFile(file_.path());
  }
  exclusiveFile& file() { return file_; }

 private:
  exclusiveFile file_;
};

struct copyResult {
  int64_t written = 0;
  error err;
};

// Copies at most `limit` bytes of the body into `out`, so that an over-long body is never read in
// full and shows up as bytes beyond the expected size.
copyResult copyBody(httpResponse& body, exclusiveFile& out, int64_t limit) {
  copyResult r;
  std::vector<char> buf(kCopyChunk);
  while (r.written < limit) {
    const auto want = static_cast<size_t>(std::min<int64_t>(limit - r.written, kCopyChunk));
    result<size_t> n = body.read(buf.data(), want);
    if (!n) {
      r.err = n.error();
      return r;
    }
    if (*n == 0) return r;
    if (error e = out.write(std::string_view(buf.data(), *n))) {
      r.err = e;
      return r;
    }
    r.written += static_cast<int64_t>(*n);
  }
  return r;
}

}  // namespace

error downloadSigned(updater& u, const cancelToken& cancel, const std::string& target,
                     const manifestMod& entry) {
  httpRequest req;
  req.url = u.trust.packServerOrigin + entry.URL;
  req.cancel = &cancel;
  result<httpResponse> resp = u.client.withStallTimeout(kDownloadTimeout).get(req);
  if (!resp) return resp.error();
  if (resp->status() != 200) return error::make(fmt::format("HTTP {}", resp->status()));

  result<exclusiveFile> created =
      exclusiveFile::create(dirPath(target), config::kDownloadPrefix, config::kDownloadSuffix);
  if (!created) return created.error();
  // Declared after the response, so the temporary file is gone before the body is closed.
  temporaryDownload tmp(std::move(*created));

  const copyResult copied = copyBody(*resp, tmp.file(), entry.Size + 1);
  // On disk before any rename gives it a name that counts, so that a power cut cannot leave an
  // empty or partial file under that name.
  const error syncErr = copied.err ? error{} : tmp.file().sync();
  const error closeErr = tmp.file().close();
  if (copied.err) return copied.err;
  if (syncErr) return syncErr;
  if (closeErr) return closeErr;

  // The check's size test also catches a body of another length: the file holds what was written.
  const fileCheck check = checkSigned(tmp.file().path(), entry, cancel);
  if (check.passed()) return renameReplace(tmp.file().path(), target);
  // A check cut short says nothing about the file.
  if (cancel.fired()) {
    return cancelledError(req.url);
  }
  logFailedCheck(u, "download", entry, check);
  return error::make("SHA-256/JAR verification failed");
}

}  // namespace ostrune
