#include "base/atomic_file.h"

#include <mutex>
#include <shared_mutex>

#include "base/fileio.h"
#include "base/path.h"
#include "base/stale_files.h"

namespace ostrune {
namespace {

constexpr std::string_view kTempPrefix = ".verified-";
constexpr std::string_view kTempSuffix = ".tmp";

// Shared by every replacement under way (the daemon's heartbeat rewrites the marker while a pass
// runs), exclusive for the removal of stale temporary files.
std::shared_mutex& temporariesMu() {
  static std::shared_mutex mu;
  return mu;
}

}  // namespace

error atomicBytes(const std::string& target, std::string_view content, unsigned mode) {
  std::shared_lock<std::shared_mutex> underWay(temporariesMu());
  // The temporary file lies beside the target so that the rename never crosses file systems.
  result<exclusiveFile> temp =
      exclusiveFile::create(dirPath(target), kTempPrefix, kTempSuffix, mode);
  if (!temp) return temp.error();
  const std::string tempPath = temp->path();

  error failure = temp->write(content);
  if (!failure) failure = temp->sync();
  if (error closed = temp->close(); closed && !failure) failure = closed;
  if (!failure) failure = renameReplace(tempPath, target);

  // After a successful rename the name is gone and this removal fails harmlessly.
  (void)removeFile(tempPath);
  return failure;
}

void removeStaleAtomicTemporaries(const std::string& dir) {
  std::unique_lock<std::shared_mutex> alone(temporariesMu());
  removeStaleTemporaries(dir, kTempPrefix, kTempSuffix);
}

}  // namespace ostrune
