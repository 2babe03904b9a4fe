// Reconciliation of the mods folder with one verified manifest.
#pragma once

#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "signed/manifest.h"
#include "updater/updater.h"

namespace ostrune {

// Prepares the missing files (downloading them only when `allowDownload`), then, while the game
// is not running, moves them into place and deletes the unlisted jars. Logs one line per file moved
// into place, left waiting or deleted, and, when it succeeds, the pass's outcome.
error syncPack(updater& u, const cancelToken& cancel, std::string_view reason, bool allowDownload,
               const manifest& m);

// The last line of every pass: "update pass (<reason>): <outcome>".
void logPassOutcome(updater& u, std::string_view reason, std::string_view outcome);

}  // namespace ostrune
