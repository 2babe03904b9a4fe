#include "platform/writer_lock.h"

#include <memory>
#include <utility>

#include "base/config.h"
#include "base/path.h"

namespace ostrune {

std::string linksResolvedOrGiven(const std::string& gameDir) {
  return resolveLinks(gameDir).value_or(gameDir);
}

std::string writerLockFile(const std::string& resolvedGameDir) {
  return joinPath({resolvedGameDir, config::kDataDirName, config::kWriterLockName});
}

singleInstance obtainedOutcome(std::unique_ptr<lockHandles> held) {
  return singleInstance(std::move(held));
}

singleInstance busyOutcome() {
  singleInstance s;
  s.busy = true;
  return s;
}

singleInstance failedOutcome(error err) {
  singleInstance s;
  s.err = std::move(err);
  return s;
}

}  // namespace ostrune
