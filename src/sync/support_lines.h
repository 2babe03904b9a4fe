// The lines of a pass that answer support's questions beside its summary: which build of a jar
// went where, what a failed file check found, what a replaced jar was, and why the game counts as
// running when only doubt says so.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "signed/file_check.h"
#include "signed/manifest.h"
#include "updater/updater.h"

namespace ostrune {

// "<what>: <file> size=<bytes> sha256=<first digits>", one line per file that a pass moves or
// leaves waiting.
void logModFile(updater& u, std::string_view what, const manifestMod& entry);

// "file check failed: <file> (<copy>): <the test and what it found>", where `copy` says which of
// the entry's files was checked ("download", "ready file", "installed file") and the test is one
// of "size expected=<n> found=<n>", "sha256 expected=<digits> found=<digits>", "not a zip archive:
// <why>", "no META-INF/mods.toml", "missing", "not a regular file", "unreadable: <why>".
void logFailedCheck(updater& u, std::string_view copy, const manifestMod& entry,
                    const fileCheck& check);

// What is at `path` now, for the line that follows a replacement: "size=<bytes> sha256=<first
// digits>", or what keeps it from having a digest; nullopt when nothing is there.
std::optional<std::string> describeFileAt(const std::string& path, const cancelToken& cancel);

// isGameRunning, with a line "game counted as running: <why>" when only the marker's doubt makes
// it so: such a doubt holds every change back and would otherwise leave no trace.
bool gameHoldsChanges(updater& u);

}  // namespace ostrune
