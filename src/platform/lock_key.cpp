#include "base/path.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/sha1.h"
#include "platform/writer_lock.h"

namespace ostrune {

std::string lockKeyOfText(std::string_view resolvedDir) {
  const sha1Bytes digest = sha1Digest(toLower(resolvedDir));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (size_t i = 0; i < 8; ++i) {
    key.push_back(kHex[digest[i] >> 4]);
    key.push_back(kHex[digest[i] & 0x0F]);
  }
  return key;
}

std::string lockKeyFor(const std::string& gameDir) {
  return lockKeyOfText(cleanPath(linksResolvedOrGiven(gameDir)));
}

}  // namespace ostrune
