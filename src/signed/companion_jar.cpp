#include "signed/companion_jar.h"

#include <vector>

#include "base/config.h"
#include "base/fileio.h"
#include "base/path.h"
#include "base/text.h"
#include "signed/manifest.h"
#include "signed/zip_listing.h"

namespace ostrune {
namespace {

// `scratch` is the listing's memory, kept across the jars of one search.
bool companionAt(const std::string& path, std::string& scratch) {
  const result<bool> listed =
      zipListsAll(path, {manifestRules::kModDescriptor, kCompanionMainClass}, scratch);
  return listed && *listed;
}

}  // namespace

std::string findSelfJar(const std::string& folder) {
  std::string scratch;
  // The usual name is tried before the folder is listed: where the companion has it, as in
  // every pack, a folder of thousands of jars is not read at all.
  std::string preferred = joinPath({folder, config::kCompanionJarName});
  if (companionAt(preferred, scratch)) return preferred;
  const result<std::vector<dirEntry>> entries = listDir(folder);
  if (!entries) return {};
  for (const dirEntry& e : *entries) {  // already in byte-wise name order
    // The usual name was tried already.
    if (e.isDir || e.name == config::kCompanionJarName || !endsWith(toLower(e.name), ".jar")) {
      continue;
    }
    std::string candidate = joinPath({folder, e.name});
    if (companionAt(candidate, scratch)) return candidate;
  }
  return {};
}

bool validSelfJar(const std::string& path) {
  std::string scratch;
  return companionAt(path, scratch);
}

}  // namespace ostrune
