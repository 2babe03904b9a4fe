// One update pass: the folders checked, the stored or a freshly fetched manifest chosen, and the
// mods folder reconciled with it. A failed pass is what the player sees as "ERROR".
#include "sync/update_pass.h"

#include <mutex>
#include <optional>
#include <string>

#include "base/atomic_file.h"
#include "base/config.h"
#include "base/fileio.h"
#include "base/path.h"
#include "base/stale_files.h"
#include "signed/file_check.h"
#include "signed/manifest_store.h"
#include "sync/fetch_signed.h"
#include "sync/ready_file.h"
#include "sync/sync_pack.h"

namespace ostrune {
namespace {

bool isRealDirectory(const std::string& path) {
  result<fileInfo> info = lstatPath(path);
  return info && info->type == fileType::directory;
}

// Everything of a pass once it is held; its error becomes the "ERROR" status.
error passSteps(updater& u, const cancelToken& cancel, std::string_view reason) {
  if (error e = createDirectories(u.paths.modsDir, 0755)) return e;
  if (!isRealDirectory(u.paths.modsDir) || !isRealDirectory(u.paths.dataDir)) {
    return error::make("invalid updater directory");
  }
  // Every pass runs under the writer lock, and only its holder writes temporary files there, so
  // any found now were left by a writer that was stopped (killed, power lost).
  removeStaleTemporaries(u.paths.modsDir, config::kDownloadPrefix, config::kDownloadSuffix);
  removeStaleAtomicTemporaries(u.paths.dataDir);

  // Only a pass that runs because the game has just stopped may skip the server: the stored
  // manifest was verified by an earlier pass, and its files may already wait on disk.
  const bool storedAllowed = reason == config::kReasonAfterExit ||
                             (reason == config::kReasonLifecycle && !u.isGameRunning());
  if (storedAllowed) {
    if (std::optional<manifest> stored = cachedReady(u)) {
      return syncPack(u, cancel, reason, false, *stored);
    }
  }

  u.verifiedStatus(config::kVerifiedChecking, "", config::kMessageChecking, {});
  result<manifest> fetched = fetchSigned(u, cancel);
  if (!fetched) return fetched.error();
  return syncPack(u, cancel, reason, true, *fetched);
}

}  // namespace

std::optional<manifest> cachedReady(updater& u) {
  if (u.isGameRunning()) return std::nullopt;

  // Any fault of the stored copy means only that it cannot serve.
  result<std::optional<manifest>> stored =
      readStoredManifest(u.paths.dataDir, u.trust.pinnedPublicKey);
  if (!stored || !*stored) return std::nullopt;
  std::optional<manifest>& m = *stored;

  fileChecker checker;
  for (const manifestMod& entry : m->Mods) {
    if (!checker.matches(targetPath(u.paths.modsDir, entry), entry) &&
        !checker.matches(readyFile(u.paths.modsDir, entry), entry)) {
      return std::nullopt;
    }
  }
  return std::move(*m);
}

error updateOnce(updater& u, const cancelToken& cancel, std::string_view reason) {
  const auto pass = u.holdPass();
  error e = passSteps(u, cancel, reason);
  // Written while the pass is still held, so that no later pass can overtake it.
  if (e) {
    u.verifiedStatus(config::kVerifiedError, "", fmt::format("{}: {}", config::kMessageError, e),
                     {});
    logPassOutcome(u, reason, fmt::format("failed: {}", e));
  }
  // Once for all the renames and deletions of the pass, so that what it did survives a power
  // cut. A folder that cannot be flushed changes nothing about what the pass did or reports.
  (void)syncDirectory(u.paths.modsDir);
  (void)syncDirectory(u.paths.dataDir);
  return e;
}

}  // namespace ostrune
