// The rules on a manifest's contents, walked once for the updater and for ostrune-pack: the
// updater refuses a manifest at its first fault, and the tool words the same fault for the
// operator, so a rule lives only here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signed/manifest.h"

namespace ostrune {

// In the order they are checked.
enum class manifestRule : uint8_t {
  // The pack identity (its values in manifestRules), then the number of entries.
  project,
  protocol,
  minecraft,
  forge,
  revision,         // within kFirstRevision..kLastRevision
  versionForm,      // the pack-version pattern
  versionRevision,  // the version ends with "-r" and the revision
  noEntries,
  tooManyEntries,
  // Each entry in list order, its checks in this order.
  fileName,      // validSignedName
  fileTaken,     // another entry's file name apart from letter case
  id,            // the id pattern
  idTaken,       // another entry's id
  entryVersion,  // at least 1
  digest,        // the digest pattern
  size,          // within kMinFileSize..kMaxFileSize
  url,           // modURL(SHA256, File)
};

// True for the rules of single entries; the others concern the manifest as a whole.
bool isEntryRule(manifestRule rule);

struct ruleFault {
  manifestRule rule = manifestRule::project;
  std::string_view field;  // the JSON key of the member at fault (manifestKeys)
  std::string value;       // its value: a text as it is, a number in decimal
  size_t entry = 0;        // for an entry rule: the entry's index in Mods
  // For fileTaken and idTaken: the index of the earlier entry that holds the name or id.
  std::optional<size_t> earlier;
};

// The fault at which the updater stops; nothing when `m` obeys every rule.
std::optional<ruleFault> firstRuleFault(const manifest& m);

// Every fault in the same order, for a tool that lists them all: the identity's first, the
// count's, then each entry's first. An entry at fault keeps the file name and the id that it
// claimed before its fault.
std::vector<ruleFault> everyRuleFault(const manifest& m);

}  // namespace ostrune
