// What the pack tool needs beyond the updater's own cryptography: the digest of a whole file.
#pragma once

#include <string>

#include "base/error.h"

namespace ostrune::pack {

// Lower-case hexadecimal SHA-256 of the file, streamed, never held whole.
result<std::string> fileSHA256(const std::string& path);

}  // namespace ostrune::pack
