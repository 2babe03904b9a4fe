#include "platform/writer_lock.h"

#include <memory>
#include <utility>

#include "base/config.h"
#include "base/path.h"
#include "base/text.h"
#include "crypto/crypto.h"
#include "platform/platform.h"

namespace ostrune {

std::string linksResolvedOrGiven(const std::string& gameDir) {
  return resolveLinks(gameDir).value_or(gameDir);
}

std::string lockKeyOfText(std::string_view resolvedDir) {
  const sha1Bytes digest = sha1Digest(toLower(resolvedDir));
  return hexOfDigest(digest.data(), 8);
}

std::string lockKeyFor(const std::string& gameDir) {
  return lockKeyOfText(cleanPath(linksResolvedOrGiven(gameDir)));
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
