// Atomic replacement of a file that other programs read.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrune {

// Writes `content` to a new ".verified-*.tmp" file (exclusive, permission `mode`) beside `target`,
// flushes it to stable storage, closes it and renames it over `target`. On failure the target is
// unchanged and no temporary file remains; the first of the write, flush, close and rename errors
// is returned.
error atomicBytes(const std::string& target, std::string_view content, unsigned mode = 0600);

// Removes ".verified-<digits>.tmp" files and links from `dir`, left by a writer that was stopped
// mid-way. Waits for the atomicBytes calls of this process that are under way, and keeps new ones
// out meanwhile, so that only files of a stopped writer go.
// REQUIRES: the caller holds the writer lock, so that no other process writes such files.
void removeStaleAtomicTemporaries(const std::string& dir);

}  // namespace ostrune
