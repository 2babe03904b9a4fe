#include "signed/atomic_file.h"

#include "base/fileio.h"
#include "base/path.h"

namespace ostrune {

error atomicBytes(const std::string& target, std::string_view content, unsigned mode) {
  // The temporary file lies beside the target so that the rename never crosses file systems.
  result<exclusiveFile> temp = exclusiveFile::create(dirPath(target), ".verified-", ".tmp", mode);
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

}  // namespace ostrune
