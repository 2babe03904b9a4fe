// One step from a folder of jars to a pack directory that the pack server (or any static web
// server) serves: build, sign, copy the jars into place, and replace the envelope last.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "pack/envelope.h"
#include "pack/manifest_builder.h"
#include "pack/pack_lock.h"
#include "signed/manifest.h"

namespace ostrune::pack {

struct publishRequest {
  buildRequest build;
  std::string keyPath;  // the PEM private key
  std::string packDir;
  // build.revision is ignored: one above the folder's revision (the first revision for an empty
  // folder).
  bool nextRevision = false;
  // The folder's envelope names another key id: every player's updater refuses the new pack
  // unless it was built with the new key, so that takes saying so.
  bool newKey = false;
  // The folder's envelope cannot be read: replace it rather than refuse.
  bool replaceUnreadable = false;
  // Everything up to the first write, then stop: what would change, and whether it is refused.
  bool dryRun = false;
  // With nextRevision: publish the next revision even when nothing changed since the folder's.
  bool force = false;
  // How long to wait for another publish or prune of the same folder to finish.
  std::chrono::milliseconds lockWait = kDefaultLockWait;
  // Called after each jar is checked in place or copied.
  progressFn progress = {};
};

struct jarChange {
  enum class what { added, replaced, removed };
  what change = what::added;
  std::string file;
  int64_t size = 0;  // of the listed jar; the old one's for removed
  std::string sha256;
};

struct publishResult {
  std::string envelopePath;
  manifest published;
  int copied = 0;  // jars copied; the others were in place already
  // The folder's envelope before, when it had a readable one.
  std::optional<folderEnvelope> previous;
  std::string previousProblem;     // why an unreadable envelope was replaced
  std::vector<jarChange> changes;  // by file name, against `previous`
  // Nothing written: the folder already held exactly this envelope, or (nextRevision without
  // force) the same jars under the same key.
  bool unchanged = false;
};

// Refuses a revision lower than the one published there, or the same revision with other
// contents, as the updater would, whatever key signed the folder's envelope; an envelope of
// another key unless newKey; an unreadable envelope unless replaceUnreadable. Jars of earlier
// revisions stay, for clients still on them. Every listed jar's modification time is refreshed,
// those already in place too, so that prune keeps what a new release lists again. What it writes
// anyone may read (files 0644, folders 0755), whatever the umask. Holds the folder's lock for the
// whole run, but for a dry run, which writes nothing.
result<publishResult> publishPack(const publishRequest& request);

}  // namespace ostrune::pack
