// Where the game directory and the two jars are, from the flags, the launch description beside
// the executable and the executable's own location; and the startup error file, the only report
// before the data directory exists.
#include <optional>

#include <fmt/format.h>

#include "base/config.h"
#include "base/fileio.h"
#include "base/path.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "json/json_record.h"
#include "platform/platform.h"
#include "signed/zip_listing.h"
#include "updater/app_paths.h"
#include "updater/launch_config.h"

namespace ostrune {
namespace {

using config::kCompanionJarName;
using config::kDataDirName;
using config::kModsDirName;
using config::kRuntimeDirName;
using config::kRuntimeJarName;

// The two entries that mark a companion jar.
constexpr std::string_view kSelfJarDescriptor = "META-INF/mods.toml";
constexpr std::string_view kSelfJarMainClass =
    "com/ostrune/backgroundupdater/BackgroundUpdaterMain.class";

// Absolute and cleaned; when the working directory is unknown, only cleaned.
std::string absoluteOrCleaned(std::string_view p) { return absPath(p).value_or(cleanPath(p)); }

// Two levels up from the executable file; none when the system cannot say where it is.
std::optional<std::string> launchDir() {
  const result<std::string> exe = executablePath();
  if (!exe) return std::nullopt;
  return dirPath(dirPath(absoluteOrCleaned(*exe)));
}

// The flag's text when it is not blank, exactly as given; else the description's value, trimmed.
std::string chooseText(const std::string& flagText, std::string_view described) {
  if (!isBlank(flagText)) return flagText;
  return std::string(trimSpace(described));
}

}  // namespace

error decodeLaunchConfig(std::string_view text, launchConfig& config) {
  static const jsonRecord<launchConfig> fields = jsonRecord<launchConfig>()
                                                     .integer("version", &launchConfig::Version)
                                                     .text("gameDir", &launchConfig::GameDir)
                                                     .text("ownJar", &launchConfig::OwnJar)
                                                     .text("runtimeJar", &launchConfig::RuntimeJar);
  return readJSON(text, config, fields);
}

result<launchPaths> resolveLaunchPaths(const std::string& gameDirFlag,
                                       const std::string& ownJarFlag,
                                       const std::string& runtimeJarFlag) {
  const std::optional<std::string> launch = launchDir();
  launchConfig described;
  if (launch) {
    const std::string file = joinPath({*launch, config::kLaunchDescriptionName});
    if (result<std::string> text = readFileBounded(file, config::kMaxGameSideFileBytes)) {
      if (error e = decodeLaunchConfig(*text, described)) {
        writeEarlyStartupError(error::wrap(fmt::format("cannot parse {}: {}", file, e), e));
      }
    }
  }

  std::string game = chooseText(gameDirFlag, described.GameDir);
  if (isBlank(game) && launch) game = dirPath(*launch);
  if (isBlank(game)) return fail("Minecraft game directory is not configured");
  game = absoluteOrCleaned(game);
  game = resolveLinks(game).value_or(game);

  launchPaths out;
  out.gameDir = game;
  out.runtimeJar = chooseText(runtimeJarFlag, described.RuntimeJar);
  if (isBlank(out.runtimeJar)) {
    out.runtimeJar = joinPath({game, kDataDirName, kRuntimeDirName, kRuntimeJarName});
  }
  out.ownJar = chooseText(ownJarFlag, described.OwnJar);
  if (isBlank(out.ownJar) || !validSelfJar(out.ownJar)) {
    // A rejected path that was given is kept when the mods folder has nothing better.
    if (std::string found = findSelfJar(joinPath({game, kModsDirName})); !found.empty()) {
      out.ownJar = std::move(found);
    }
  }
  if (isBlank(out.ownJar)) out.ownJar = joinPath({game, kModsDirName, kCompanionJarName});
  return out;
}

appPaths buildPaths(const std::string& gameDir, const std::string& ownJar,
                    const std::string& runtimeJar) {
  appPaths p;
  p.gameDir = absoluteOrCleaned(gameDir);
  p.modsDir = joinPath({p.gameDir, kModsDirName});
  p.dataDir = joinPath({p.gameDir, kDataDirName});
  p.logFile = joinPath({p.dataDir, config::kLogName});
  p.settingsFile = joinPath({p.dataDir, config::kSettingsName});
  p.statusFile = joinPath({p.dataDir, config::kStatusName});
  p.markerFile = joinPath({p.dataDir, config::kDaemonMarkerName});
  p.gameMarker = joinPath({p.dataDir, config::kGameMarkerName});
  p.managedFile = joinPath({p.dataDir, config::kManagedListName});
  p.pendingFile = joinPath({p.dataDir, config::kPendingDeleteName});
  p.runtimeJar = runtimeJar.empty() ? joinPath({p.dataDir, kRuntimeDirName, kRuntimeJarName})
                                    : absoluteOrCleaned(runtimeJar);
  p.ownJar = ownJar.empty() ? std::string() : absoluteOrCleaned(ownJar);
  return p;
}

std::string findSelfJar(const std::string& folder) {
  const result<std::vector<dirEntry>> entries = listDir(folder);
  if (!entries) return {};
  const std::string preferred = joinPath({folder, kCompanionJarName});
  if (validSelfJar(preferred)) return preferred;
  for (const dirEntry& e : *entries) {  // already in byte-wise name order
    if (e.isDir || !endsWith(toLower(e.name), ".jar")) continue;
    std::string candidate = joinPath({folder, e.name});
    if (validSelfJar(candidate)) return candidate;
  }
  return {};
}

bool validSelfJar(const std::string& path) {
  const result<bool> listed = zipListsAll(path, {kSelfJarDescriptor, kSelfJarMainClass});
  return listed && *listed;
}

void writeEarlyStartupError(const error& err) {
  if (!err) return;
  const std::optional<std::string> launch = launchDir();
  if (!launch) return;
  (void)createDirectories(*launch, 0755);
  const std::string line =
      fmt::format("[{}] {}\n", formatRFC3339Local(std::chrono::system_clock::now()), err);
  (void)appendFile(joinPath({*launch, config::kStartupErrorName}), line, 0644);
}

}  // namespace ostrune
