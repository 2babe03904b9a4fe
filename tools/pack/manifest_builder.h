// A pack manifest built from a folder of mod jars, refusing every file the updater would refuse.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "signed/manifest.h"

namespace ostrune::pack {

// Progress of a long step: `done` of `total` jars, `stage` says what ("hashed", "copied").
using progressFn = std::function<void(std::string_view stage, size_t done, size_t total)>;

struct buildRequest {
  std::string modsDir;
  int64_t revision = 0;
  std::string date;  // YYYY.MM.DD; empty means today (local time)
  // A pack without the companion jar makes every client delete the companion (the updater
  // deletes every unlisted jar), so it is refused unless this says it is meant.
  bool allowNoCompanion = false;
  progressFn progress = {};  // called after each jar is hashed
};

struct packEntry {
  std::string sourcePath;  // the jar in the mods folder
  manifestMod mod;
};

struct builtManifest {
  std::string json;  // the manifest text: exactly the bytes that get signed
  std::string version;
  int64_t revision = 0;
  std::vector<packEntry> entries;
};

// Every *.jar of the folder (other files are ignored). One error lists every refused file, each
// line naming it. A folder without the companion jar (one whose central directory lists the
// companion's two entries, as the updater recognises it) is refused unless allowNoCompanion.
result<builtManifest> buildManifest(const buildRequest& request);

// Whether `date` is YYYY.MM.DD and a day of the calendar (month 1 to 12, the day within it).
bool validDateLabel(std::string_view date);

// Today's date as YYYY.MM.DD in local time.
std::string todayLabel();

// An id from a file name: the name without ".jar", lower-cased, every character that the id
// pattern refuses replaced by "-", at most kMaxIDBytes characters, and made unique against
// `taken` with "-2", "-3", ...
std::string entryID(std::string_view fileName, const std::set<std::string>& taken);

}  // namespace ostrune::pack
