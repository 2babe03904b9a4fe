#include "updater/updater.h"

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/config.h"
#include "base/fileio.h"
#include "base/path.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "platform/platform.h"
#include "signed/key_id.h"
#include "updater/properties.h"

namespace ostrune {
namespace {

// A log past this size is renamed to "<log>.1" (replacing the one before) and a new one begun,
// so that months offline or a server sending many events never take more than about twice this
// of the player's disk.
constexpr int64_t kLogRotateBytes = int64_t{10} << 20;

constexpr size_t kLoggedMarkerBytes = 40;

// The player-facing message stays on one line.
std::string verifiedMessageText(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (const char c : message) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n' || c == '\r') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// The detail lines as one properties value: line feeds escaped, carriage returns dropped.
std::string verifiedDetailsText(const std::vector<std::string>& details) {
  std::string out;
  for (size_t i = 0; i < details.size(); ++i) {
    if (i > 0) out += "\\n";
    for (const char c : details[i]) {
      if (c == '\\') {
        out += "\\\\";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c != '\r') {
        out += c;
      }
    }
  }
  return out;
}

}  // namespace

// The log, the background status, the verified status and the daemon marker. Reporting never fails
// the work: every write failure here is swallowed (a failed verified status is logged).

void updater::logLine(std::string_view level, std::string_view message) {
  std::lock_guard<std::mutex> lock(logMu_);
  (void)createDirectories(dirPath(paths.logFile), 0755);
  const std::string line =
      fmt::format("[{}] [{}] {}\n", formatLogTime(clk_.wallNow()), level, message);
  // Only a regular file is moved aside. A log that another program holds open stays as it is
  // (no waiting on each line) and is moved at a later line.
  if (const result<fileInfo> info = lstatPath(paths.logFile);
      info && info->type == fileType::regular && info->size >= kLogRotateBytes) {
    (void)renameReplaceNow(paths.logFile, paths.logFile + ".1");
  }
  (void)appendFile(paths.logFile, line, 0644);
}

void updater::writeStatus(std::string_view state, std::string_view detail) {
  std::lock_guard<std::mutex> lock(statusMu_);
  const std::string text =
      fmt::format("version={}\nstate={}\ndetail={}\nupdated_at={}\npid={}\n", config::kVersion,
                  escapeProperty(state), escapeProperty(detail),
                  formatRFC3339NanoUTC(clk_.wallNow()), currentProcessId());
  (void)writeFileInPlace(paths.statusFile, text, 0644);
}

void updater::verifiedStatus(std::string_view state, std::string_view packVersion,
                             std::string_view message, const std::vector<std::string>& details) {
  const std::string text = fmt::format(
      "state={}\npack_version={}\nmessage={}\nupdated_at={}\ndetails={}\n", state, packVersion,
      verifiedMessageText(message), unixMillis(clk_.wallNow()), verifiedDetailsText(details));
  if (error e = atomicBytes(joinPath({paths.dataDir, config::kVerifiedStatusName}), text)) {
    logf("ERROR", "write verified status: {}", e);
  }
}

error updater::writeMarker() {
  if (error e = createDirectories(dirPath(paths.markerFile), 0755)) return e;
  return atomicBytes(paths.markerFile,
                     fmt::format("{}\n{}\n", currentProcessId(), config::kVersion));
}

// Whenever the marker leaves doubt, the game counts as running: nothing in the mods folder may
// change under a running game.
gameJudgement updater::judgeGame() {
  return judgeGame(readFileBounded(paths.gameMarker, config::kMaxGameSideFileBytes));
}

gameJudgement updater::judgeGame(const result<std::string>& marker) const {
  if (!marker) {
    if (marker.error().is(errorKind::notExist)) return {};
    return {true, fmt::format("marker unreadable: {}", marker.error())};
  }
  const auto parts = fields(*marker);
  // The game side writes the id and then more; a lone field is a marker caught half-written.
  if (parts.size() < 2) {
    return {true, fmt::format("marker incomplete: {} of at least 2 fields", parts.size())};
  }
  const parsedInt pid = parseInt64(parts[0]);
  if (!pid.value || *pid.value <= 0) {
    // Any process of the player can write the marker: only the start of the field is logged.
    return {true, fmt::format("process check failed: \"{}\" is not a process id",
                              compact(parts[0], kLoggedMarkerBytes))};
  }
  return {processAlive(*pid.value), {}};
}

std::string describeTrust(const packTrust& trust) {
  const std::string keyID = pinnedKeyID(trust.pinnedPublicKey);
  return fmt::format("pack server={}, key_id={}",
                     trust.packServerOrigin.empty() ? "(none)" : trust.packServerOrigin,
                     keyID.empty() ? "(none)" : keyID);
}

result<settings> readSettings(const updater& u) {
  return loadSettings(u.paths.settingsFile, u.trust.packServerOrigin);
}

}  // namespace ostrune
