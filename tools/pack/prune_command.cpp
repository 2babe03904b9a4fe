// ostrune-pack prune: old jars that a pack directory's envelope no longer lists.
#include "pack/command.h"

#include <fmt/format.h>

#include "pack/command_helpers.h"
#include "pack/pack_folder.h"

namespace ostrune::pack {
namespace {

error prune(const commandArgs& a, const commandContext& c) {
  pruneRequest request{a.get("dir")};
  if (error e = ageOption(a, "min-age", request.minAge)) return e;
  if (error e = ageOption(a, "wait", request.lockWait)) return e;
  result<pruneResult> pruned = prunePack(request);
  if (!pruned) return pruned.error();
  int64_t bytes = 0;
  for (const prunedFile& f : pruned->removed) {
    c.out << fmt::format("removed {} ({} bytes)\n", f.path, f.size);
    bytes += f.size;
  }
  c.out << fmt::format("{} unlisted jar{} removed, {} bytes", pruned->removed.size(),
                       pruned->removed.size() == 1 ? "" : "s", bytes);
  if (!pruned->tooRecent.empty()) {
    c.out << fmt::format("; {} kept, they or the envelope changed less than --min-age ago",
                         pruned->tooRecent.size());
  }
  c.out << "\n";
  return {};
}

}  // namespace

command pruneCommand() {
  return {"prune",
          {"dir", "min-age", "wait"},
          {},
          {"dir"},
          {},
          R"(Usage: ostrune-pack prune --dir PACKDIR [--min-age AGE] [--wait AGE]

Removes from PACKDIR/mods-v2/ every file that PACKDIR/manifest-v2.json does not list, once both
the file and the envelope were last changed at least AGE ago, printing each, and the digest
folders left empty. Players who fetched an earlier envelope may still be downloading its jars, so
those stay for a while after it is replaced.
  --min-age AGE   a whole number and d, h, m or s (default 1d); 0 removes every unlisted file
  --wait AGE      how long to wait for a publish of PACKDIR under way (default 30s)
Refuses, removing nothing, when PACKDIR has no readable envelope.
)",
          prune};
}

}  // namespace ostrune::pack
