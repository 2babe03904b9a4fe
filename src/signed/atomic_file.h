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

}  // namespace ostrune
