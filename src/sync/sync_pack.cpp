// Reconciliation of the mods folder with one verified manifest: prepare every missing file as a
// ready file, then, only while the game is not running, move them into place, check every listed
// file and delete the unlisted jars. Nothing is rolled back: the next pass goes on from the disk.
#include "sync/sync_pack.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/config.h"
#include "base/fileio.h"
#include "base/path.h"
#include "platform/file_holders.h"
#include "signed/file_check.h"
#include "sync/download_signed.h"
#include "sync/pack_changes.h"
#include "sync/ready_file.h"
#include "sync/support_lines.h"

namespace ostrune {
namespace {

const std::vector<std::string> kNoDetails;

error gameRestarted() { return error::make("Minecraft restarted during update"); }

// Deletes the ready files that no listed mod will take, one INFO line each, for as long as the
// game stays stopped. False when the game was found running.
bool removeStaleReadyFiles(updater& u, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (gameHoldsChanges(u)) return false;
    if (error e = removeFile(joinPath({u.paths.modsDir, name}))) {
      // Gone already, or held: the next pass finds it again.
      if (!e.is(errorKind::notExist)) u.logf("ERROR", "stale ready file not deleted: {}", e);
      continue;
    }
    u.logf("INFO", "stale ready file deleted: {}", name);
  }
  return true;
}

// A jar that another program holds keeps its error; one line names the holders where the system
// can say who they are.
error withHolders(updater& u, const std::string& path, error e) {
  if (const std::optional<std::string> note = holdersNote(path, e)) u.logf("INFO", "{}", *note);
  return e;
}

}  // namespace

error syncPack(updater& u, const cancelToken& cancel, std::string_view reason, bool allowDownload,
               const manifest& m) {
  // One buffer for every file check of the pass.
  fileChecker checker;
  result<packChanges> compared = comparePack(u.paths.modsDir, m, checker);
  if (!compared) return compared.error();
  const packChanges& changes = *compared;
  const size_t n = changes.missing.size();
  // No download continues these: they are temporary files that no one will finish.
  for (const std::string& name : changes.stalePartials) {
    (void)removeFile(joinPath({u.paths.modsDir, name}));
  }

  u.logf("INFO", "signed manifest {}: expected={} missing={} reason={}", m.Version, m.Mods.size(),
         n, reason);
  if (n == 0 && changes.extras.empty()) {
    (void)removeStaleReadyFiles(u, changes.staleReady);
    u.verifiedStatus(config::kVerifiedCurrent, m.Version, config::kMessageCurrent, kNoDetails);
    logPassOutcome(u, reason, "current");
    return {};
  }
  const std::vector<std::string> details = detailsLines(changes);

  if (allowDownload && n > 0) {
    u.verifiedStatus(config::kVerifiedDownloading, m.Version,
                     fmt::format("{}: {}", config::kMessageDownloading, n), details);
  }
  for (size_t i = 0; i < n; ++i) {
    const manifestMod& entry = *changes.missing[i];
    if (allowDownload) {
      u.verifiedStatus(config::kVerifiedDownloading, m.Version,
                       fmt::format("{}: {}/{}", config::kMessageDownloading, i + 1, n), details);
    }
    const std::string ready = readyFile(u.paths.modsDir, entry);
    const fileCheck readyCheck = checker.check(ready, entry);
    if (readyCheck.passed()) continue;
    if (!allowDownload) {
      logFailedCheck(u, "ready file", entry, readyCheck);
      return error::make("incomplete cached update");
    }
    if (error e = downloadSigned(u, cancel, ready, entry)) {
      return error::wrap(fmt::format("download {}: {}", entry.File, e.message()), e);
    }
  }

  if (gameHoldsChanges(u)) {
    u.verifiedStatus(config::kVerifiedRestartRequired, m.Version, config::kMessageRestartRequired,
                     details);
    for (const manifestMod* entry : changes.missing) {
      logModFile(u, "mod waits for a restart", *entry);
    }
    std::string outcome = fmt::format("staged {} for a restart", n);
    if (!changes.extras.empty()) {
      outcome += fmt::format("; unlisted jars to delete after it: {}", changes.extras.size());
    }
    logPassOutcome(u, reason, outcome);
    return {};
  }

  u.verifiedStatus(config::kVerifiedApplying, m.Version, config::kMessageApplyingStart, kNoDetails);
  for (size_t i = 0; i < n; ++i) {
    const manifestMod& entry = *changes.missing[i];
    u.verifiedStatus(config::kVerifiedApplying, m.Version,
                     fmt::format("{}: {}/{}", config::kMessageApplying, i + 1, n), details);
    if (gameHoldsChanges(u)) return gameRestarted();
    // Checked again: the ready file may have changed since it was prepared.
    const std::string ready = readyFile(u.paths.modsDir, entry);
    if (const fileCheck check = checker.check(ready, entry); !check.passed()) {
      logFailedCheck(u, "ready file", entry, check);
      return error::make("prepared file changed");
    }
    const std::string target = targetPath(u.paths.modsDir, entry);
    const std::optional<std::string> previous = describeFileAt(target, cancel);
    if (error e = renameReplace(ready, target)) return withHolders(u, target, std::move(e));
    logModFile(u, previous ? "mod replaced" : "mod added", entry);
    if (previous) u.logf("INFO", "mod replaced, previous: {} {}", entry.File, *previous);
  }
  for (const manifestMod& entry : m.Mods) {
    if (const fileCheck check = checker.check(targetPath(u.paths.modsDir, entry), entry);
        !check.passed()) {
      logFailedCheck(u, "installed file", entry, check);
      return error::make("installed file verification failed: " + entry.File);
    }
  }
  size_t removed = 0;
  for (const std::string& name : changes.extras) {
    if (gameHoldsChanges(u)) return gameRestarted();
    error e = removeFile(joinPath({u.paths.modsDir, name}));
    if (e && !e.is(errorKind::notExist)) {
      return withHolders(u, joinPath({u.paths.modsDir, name}), std::move(e));
    }
    if (e) continue;  // gone before its turn: not this pass's doing
    u.logf("INFO", "unlisted jar deleted: {}", name);
    ++removed;
  }
  if (!removeStaleReadyFiles(u, changes.staleReady)) return gameRestarted();

  u.verifiedStatus(config::kVerifiedCurrent, m.Version, config::kMessageCurrent, kNoDetails);
  u.writeStatus(config::kStateIdle, "signed manifest sync completed: " + m.Version);
  logPassOutcome(u, reason, fmt::format("applied {} and removed {}", n, removed));
  return {};
}

void logPassOutcome(updater& u, std::string_view reason, std::string_view outcome) {
  u.logf("INFO", "update pass ({}): {}", reason, outcome);
}

}  // namespace ostrune
