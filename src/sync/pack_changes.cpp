#include "sync/pack_changes.h"

#include <unordered_map>

#include <fmt/format.h>

#include "base/path.h"
#include "base/text.h"
#include "signed/file_check.h"
#include "sync/ready_file.h"

namespace ostrune {
namespace {

constexpr size_t kMaxNamedChanges = 4;

}  // namespace

std::vector<std::string> unlistedJars(const std::string& modsDir,
                                      const std::vector<dirEntry>& folder, const manifest& m) {
  // Lower-cased and upper-cased names are each unique within a manifest. Both foldings are
  // looked up: NTFS compares names through its upper-case table, under which U+017F and "s" are
  // one letter although their lower cases differ, so either can name a listed file there.
  std::unordered_map<std::string, const sharedText*> lowered, uppered;
  for (const manifestMod& entry : m.Mods) {
    lowered.emplace(toLower(entry.File), &entry.File);
    uppered.emplace(toUpper(entry.File), &entry.File);
  }
  const auto namesListedFile = [&](const std::string& name, const auto& listed,
                                   const std::string& folded) {
    const auto it = listed.find(folded);
    return it != listed.end() && (name == *it->second || sameFile(joinPath({modsDir, name}),
                                                                  joinPath({modsDir, *it->second})));
  };

  std::vector<std::string> extras;
  for (const dirEntry& e : folder) {
    if (e.isDir) continue;
    const std::string lower = toLower(e.name);
    if (!endsWith(lower, ".jar")) continue;
    if (!namesListedFile(e.name, lowered, lower) &&
        !namesListedFile(e.name, uppered, toUpper(e.name))) {
      extras.push_back(e.name);
    }
  }
  return extras;
}

result<packChanges> comparePack(const std::string& modsDir, const manifest& m,
                                fileChecker& checker) {
  packChanges changes;
  for (const manifestMod& entry : m.Mods) {
    if (!checker.matches(targetPath(modsDir, entry), entry)) changes.missing.push_back(&entry);
  }
  result<std::vector<dirEntry>> folder = listDir(modsDir);
  if (!folder) return fail(folder.error());
  changes.extras = unlistedJars(modsDir, *folder, m);
  return changes;
}

std::vector<std::string> detailsLines(const packChanges& changes) {
  std::vector<std::string> lines;
  for (const manifestMod* entry : changes.missing) {
    if (lines.size() >= kMaxNamedChanges) break;
    lines.push_back("+ " + entry->File);
  }
  for (const std::string& name : changes.extras) {
    if (lines.size() >= kMaxNamedChanges) break;
    lines.push_back("- " + name);
  }
  const size_t total = changes.missing.size() + changes.extras.size();
  if (total > kMaxNamedChanges) lines.push_back(fmt::format("... ещё {}", total - kMaxNamedChanges));
  return lines;
}

}  // namespace ostrune
