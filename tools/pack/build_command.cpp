// ostrune-pack build: the manifest of a folder of mod jars.
#include "pack/command.h"

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "pack/command_helpers.h"
#include "pack/manifest_builder.h"

namespace ostrune::pack {
namespace {

error build(const commandArgs& a, const commandContext& c) {
  result<buildRequest> request = buildOptions(a, false);
  if (!request) return request.error();
  const std::string target = a.get("out");
  progressLine progress(c.err, c.terminal);
  request->progress = progress.callback();
  result<builtManifest> built = buildManifest(*request);
  if (!built) return built.error();
  if (error e = atomicBytes(target, built->json, 0644)) return e;
  c.out << fmt::format("{}: version {}, {} entries\n", target, built->version,
                       built->entries.size());
  return {};
}

}  // namespace

command buildCommand() {
  return {
      "build",
      {"mods", "revision", "date", "out"},
      {"no-companion"},
      {"mods", "revision", "out"},
      {},
      R"(Usage: ostrune-pack build --mods DIR --revision N [--date YYYY.MM.DD] [--no-companion] --out FILE

Writes the manifest of every *.jar in DIR (other files are ignored) to FILE: pack version
YYYY.MM.DD-rN, and for each jar an id made from its file name, the file name, its url
/client-pack/mods-v2/<sha256>/<file>, its size and SHA-256.
  --revision N   from 1064 to 9007199254740991; clients accept only a revision higher than the
                 one they hold
  --date D       the date part of the pack version (default: today)
  --no-companion allow a pack without the companion jar: clients then delete their companion,
                 since the updater deletes every jar the pack does not list
Refuses, naming each file, what ostrune-updater would refuse: file names it does not allow, sizes
outside 128..4294967296 bytes, jars without META-INF/mods.toml, names that differ only in letter
case, an empty folder; and, without --no-companion, a folder without the companion jar (the one
holding META-INF/mods.toml and com/ostrune/backgroundupdater/BackgroundUpdaterMain.class).
)",
      build};
}

}  // namespace ostrune::pack
