#include "signed/companion_jar.h"

#include <vector>

#include "base/config.h"
#include "base/fileio.h"
#include "base/path.h"
#include "base/text.h"
#include "signed/manifest.h"
#include "signed/zip_listing.h"

namespace ostrune {

std::string findSelfJar(const std::string& folder) {
  const result<std::vector<dirEntry>> entries = listDir(folder);
  if (!entries) return {};
  const std::string preferred = joinPath({folder, config::kCompanionJarName});
  if (validSelfJar(preferred)) return preferred;
  for (const dirEntry& e : *entries) {  // already in byte-wise name order
    if (e.isDir || !endsWith(toLower(e.name), ".jar")) continue;
    std::string candidate = joinPath({folder, e.name});
    if (validSelfJar(candidate)) return candidate;
  }
  return {};
}

bool validSelfJar(const std::string& path) {
  const result<bool> listed =
      zipListsAll(path, {manifestRules::kModDescriptor, kCompanionMainClass});
  return listed && *listed;
}

}  // namespace ostrune
