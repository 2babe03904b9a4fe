// Whether a file on disk is exactly the file a manifest entry describes, and the digest of a whole
// file (which ostrune-pack writes into manifests).
#pragma once

#include <string>

#include "base/cancel.h"
#include "base/error.h"
#include "signed/manifest.h"

namespace ostrune {

// A regular file (links not followed) of the entry's size and SHA-256 that opens as a zip archive
// listing "META-INF/mods.toml". Never fails: every problem gives false.
bool matchesSigned(const std::string& path, const manifestMod& entry);
// The same, giving false as soon as `cancel` fires (looked at between chunks of the hashing), so
// that a check of a large file does not hold up a stop.
bool matchesSigned(const std::string& path, const manifestMod& entry, const cancelToken& cancel);

// matchesSigned with memory of its own that every check made through it reuses. A caller that
// checks many files (an update pass) keeps one for all of them, so that a check costs no
// allocation: under Wine a fresh megabyte per file is a fresh mapping. For one thread at a time.
class fileChecker {
 public:
  bool matches(const std::string& path, const manifestMod& entry,
               const cancelToken& cancel = cancelToken::never());

 private:
  std::string buffer_;
};

// Lower-case hexadecimal SHA-256 of the whole file, read in bounded chunks, never held whole.
// Fails with kind cancelled once `cancel` fires, looked at between chunks.
result<std::string> fileSHA256(const std::string& path,
                               const cancelToken& cancel = cancelToken::never());

}  // namespace ostrune
