// What an operator asks of a published pack folder: are the listed jars all there and intact, and
// which old jars may go.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "pack/envelope.h"

namespace ostrune::pack {

struct packCheck {
  folderEnvelope envelope;
  size_t present = 0;               // listed jars found with their size and SHA-256
  std::vector<std::string> faults;  // one line per fault, naming the file and the entry
};
// Every jar the folder's envelope lists, at mods-v2/<sha256>/<file>, checked for its size and
// SHA-256. An error when the folder has no readable envelope.
result<packCheck> checkPack(const std::string& packDir);

struct pruneRequest {
  std::string packDir;
  // Players who fetched the envelope before the current one may still be downloading its jars.
  std::chrono::seconds minAge{std::chrono::hours(24)};
};
struct prunedFile {
  std::string path;
  int64_t size = 0;
};
struct pruneResult {
  std::vector<prunedFile> removed;
  std::vector<prunedFile> tooRecent;  // unlisted, but it or the envelope is younger than minAge: kept
};
// Removes the files under mods-v2/ that the folder's envelope does not list, once both they and
// the envelope were last changed at least minAge ago, and the digest folders that end up empty.
// An error, with nothing removed, when the folder has no readable envelope.
result<pruneResult> prunePack(const pruneRequest& request);

// "36h", "90m", "1d", "0": a whole number and a unit (d, h, m, s); a bare 0 too.
result<std::chrono::seconds> parseAge(std::string_view text);

}  // namespace ostrune::pack
