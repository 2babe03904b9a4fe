// Real zip archives for the file checks, and the digests of files on disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrune::testing {

struct jarEntry {
  std::string name;
  std::string content;
  bool stored = false;  // no compression, so the archive holds `content` as it is
};

// "META-INF/mods.toml" carrying `label` (so that different labels give different jars) and a
// padding entry that brings the archive well past the 128-byte minimum of a listed file.
std::vector<jarEntry> modJarEntries(std::string_view label = "test");

// The bytes of a zip archive holding `entries` in this order; the same entries give the same bytes.
std::string zipBytes(const std::vector<jarEntry>& entries);
// zipBytes(modJarEntries(label)).
std::string modJarBytes(std::string_view label = "test");
// Writes the archive of zipBytes(entries) to `path`, without holding it in memory.
void writeJar(const std::string& path, const std::vector<jarEntry>& entries = modJarEntries());

// Lower-case hexadecimal SHA-256 of the (small) file at `path`.
std::string fileSHA256(const std::string& path);

}  // namespace ostrune::testing
