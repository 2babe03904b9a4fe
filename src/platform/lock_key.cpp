#include "base/path.h"
#include "base/text.h"
#include "crypto/crypto.h"
#include "platform/platform.h"
#include "platform/writer_lock.h"

namespace ostrune {

std::string lockKeyOfText(std::string_view resolvedDir) {
  const sha1Bytes digest = sha1Digest(toLower(resolvedDir));
  return hexOfDigest(digest.data(), 8);
}

std::string lockKeyFor(const std::string& gameDir) {
  return lockKeyOfText(cleanPath(linksResolvedOrGiven(gameDir)));
}

}  // namespace ostrune
