// Event data shortened for a log line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrune {

// Runs of Unicode white space become one space and the ends are trimmed; a result longer than `n`
// bytes is cut after `n` bytes (possibly inside a character) and followed by "...".
std::string compact(std::string_view text, size_t n);

}  // namespace ostrune
