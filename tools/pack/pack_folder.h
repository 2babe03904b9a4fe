// What an operator asks of a published pack folder: are the listed jars all there and intact, and
// which old jars may go.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "pack/envelope.h"
#include "pack/pack_lock.h"

namespace ostrune::pack {

struct packCheck {
  folderEnvelope envelope;
  size_t present = 0;               // listed jars found with their size and SHA-256
  std::vector<std::string> faults;  // one line per jar at fault, naming the file and the entry
  std::string envelopeFault;        // why the web server cannot read the envelope; empty if it can
};
// Every jar the folder's envelope lists, at mods-v2/<sha256>/<file>, checked for its size and
// SHA-256, and, with the envelope, for whether a web server running as another user can read it.
// An error when the folder has no readable envelope.
result<packCheck> checkPack(const std::string& packDir);

struct pruneRequest {
  std::string packDir;
  // Players who fetched the envelope before the current one may still be downloading its jars.
  std::chrono::seconds minAge{std::chrono::hours(24)};
  // How long to wait for a publish of the same folder to finish.
  std::chrono::milliseconds lockWait = kDefaultLockWait;
};
struct prunedFile {
  std::string path;
  int64_t size = 0;
};
struct pruneResult {
  std::vector<prunedFile> removed;
  std::vector<prunedFile>
      tooRecent;  // unlisted, but it or the envelope is younger than minAge: kept
};
// Removes the files under mods-v2/ that the folder's envelope does not list, once both they and
// the envelope were last changed at least minAge ago, and the digest folders that end up empty.
// An error, with nothing removed, when the folder has no readable envelope. Holds the folder's
// lock for the whole run.
result<pruneResult> prunePack(const pruneRequest& request);

// "36h", "90m", "1d", "0": a whole number and a unit (d, h, m, s); a bare 0 too. `option` names
// the option in the refusal.
result<std::chrono::seconds> parseAge(std::string_view option, std::string_view text);

}  // namespace ostrune::pack
