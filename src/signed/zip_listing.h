// Zip archives read through their central directory only.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace ostrune {

// The entry names of the central directory, as stored (no decoding, no decompression).
result<std::vector<std::string>> zipEntryNames(const std::string& path);

}  // namespace ostrune
