#include "sync/pack_changes.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "base/config.h"
#include "base/path.h"
#include "base/text.h"
#include "signed/file_check.h"
#include "sync/ready_file.h"

namespace ostrune {
namespace {

constexpr size_t kMaxNamedChanges = 4;

// The entries of `folder` that end in `suffix` and whose name without it is a jar's that `m` does
// not list.
std::vector<std::string> unlistedNames(const std::string& modsDir,
                                       const std::vector<dirEntry>& folder, const manifest& m,
                                       std::string_view suffix) {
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
    if (it == listed.end()) return false;
    const std::string listedName = std::string(*it->second) + std::string(suffix);
    return name == listedName ||
           sameFile(joinPath({modsDir, name}), joinPath({modsDir, listedName}));
  };

  std::vector<std::string> names;
  for (const dirEntry& e : folder) {
    if (e.isDir || !endsWith(e.name, suffix)) continue;
    const std::string base = e.name.substr(0, e.name.size() - suffix.size());
    const std::string lower = toLower(base);
    if (!endsWith(lower, ".jar")) continue;
    if (!namesListedFile(e.name, lowered, lower) &&
        !namesListedFile(e.name, uppered, toUpper(base))) {
      names.push_back(e.name);
    }
  }
  return names;
}

bool isLowerHex(std::string_view s) {
  return std::ranges::all_of(
      s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::vector<std::string> unlistedJars(const std::string& modsDir,
                                      const std::vector<dirEntry>& folder, const manifest& m) {
  return unlistedNames(modsDir, folder, m, "");
}

std::vector<std::string> staleReadyFiles(const std::string& modsDir,
                                         const std::vector<dirEntry>& folder, const manifest& m) {
  return unlistedNames(modsDir, folder, m, config::kReadySuffix);
}

std::vector<std::string> stalePartialDownloads(const std::vector<dirEntry>& folder,
                                               const manifest& m) {
  constexpr size_t kDigestDigits = 64;
  const size_t affixes = config::kDownloadPrefix.size() + config::kDownloadSuffix.size();
  std::vector<std::string> names;
  for (const dirEntry& e : folder) {
    const std::string_view name = e.name;
    if (e.isDir || name.size() != affixes + kDigestDigits ||
        !name.starts_with(config::kDownloadPrefix) || !name.ends_with(config::kDownloadSuffix)) {
      continue;
    }
    const std::string_view digest = name.substr(config::kDownloadPrefix.size(), kDigestDigits);
    if (!isLowerHex(digest)) continue;
    const bool listed = std::ranges::any_of(
        m.Mods, [&](const manifestMod& entry) { return std::string_view(entry.SHA256) == digest; });
    if (!listed) names.push_back(e.name);
  }
  return names;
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
  changes.staleReady = staleReadyFiles(modsDir, *folder, m);
  changes.stalePartials = stalePartialDownloads(*folder, m);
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
  if (total > kMaxNamedChanges)
    lines.push_back(fmt::format("... ещё {}", total - kMaxNamedChanges));
  return lines;
}

}  // namespace ostrune
