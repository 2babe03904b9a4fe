#include "updater/launch_paths.h"

#include <fmt/format.h>

#include "base/config.h"
#include "base/fileio.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/platform.h"
#include "signed/companion_jar.h"
#include "updater/launch_config.h"
#include "updater/startup_error.h"

namespace ostrune {
namespace {

// The flag's text when it is not blank, exactly as given; else the description's value, trimmed.
std::string chooseText(const std::string& flagText, std::string_view described) {
  if (!isBlank(flagText)) return flagText;
  return std::string(trimSpace(described));
}

}  // namespace

std::optional<std::string> launchDir() {
  const result<std::string> exe = executablePath();
  if (!exe) return std::nullopt;
  return dirPath(dirPath(absoluteOrCleaned(*exe)));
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
    out.runtimeJar =
        joinPath({game, config::kDataDirName, config::kRuntimeDirName, config::kRuntimeJarName});
  }
  out.ownJar = chooseText(ownJarFlag, described.OwnJar);
  if (isBlank(out.ownJar) || !validSelfJar(out.ownJar)) {
    // A rejected path that was given is kept when the mods folder has nothing better.
    if (std::string found = findSelfJar(joinPath({game, config::kModsDirName})); !found.empty()) {
      out.ownJar = std::move(found);
    }
  }
  if (isBlank(out.ownJar)) {
    out.ownJar = joinPath({game, config::kModsDirName, config::kCompanionJarName});
  }
  return out;
}

}  // namespace ostrune
