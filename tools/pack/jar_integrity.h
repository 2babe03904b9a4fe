// The whole of a jar, as the game will read it: the updater checks only that a jar is the file the
// manifest names, so a jar damaged before it was published fails on every player's machine.
#pragma once

#include <string>

#include "base/error.h"

namespace ostrune::pack {

// Reads every entry of the jar at `path`: its local header must agree with the central directory
// (name, method, and CRC-32 and sizes unless a data descriptor follows the data), it must be
// stored or deflated and not encrypted, and it must decompress to its size with its CRC-32. The
// error names the jar and the entry.
error checkWholeJar(const std::string& path);

}  // namespace ostrune::pack
