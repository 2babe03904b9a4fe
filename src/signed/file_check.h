// Whether a file on disk is exactly the file a manifest entry describes, and the digest of a whole
// file (which ostrune-pack writes into manifests).
#pragma once

#include <cstdint>
#include <string>

#include "base/cancel.h"
#include "base/error.h"
#include "signed/manifest.h"

namespace ostrune {

// The first test of a file check that failed, with what it found.
struct fileCheck {
  enum class failure {
    none,
    missing,
    notRegular,       // a directory, a link or another irregular file
    size,             // `foundSize` bytes
    unreadable,       // `err` says why (also a hashing cut short by the cancellation)
    digest,           // `foundSHA256`
    notZip,           // `err` says why
    noModDescriptor,  // a zip archive without "META-INF/mods.toml"
  };
  failure failed = failure::none;
  int64_t foundSize = 0;
  std::string foundSHA256{};
  error err{};

  bool passed() const { return failed == failure::none; }
};

// The tests of matchesSigned, in its order, stopping at the first that fails.
fileCheck checkSigned(const std::string& path, const manifestMod& entry,
                      const cancelToken& cancel = cancelToken::never());

// A regular file (links not followed) of the entry's size and SHA-256 that opens as a zip archive
// listing "META-INF/mods.toml". Never fails: every problem gives false.
bool matchesSigned(const std::string& path, const manifestMod& entry);
// The same, giving false as soon as `cancel` fires (looked at between chunks of the hashing), so
// that a check of a large file does not hold up a stop.
bool matchesSigned(const std::string& path, const manifestMod& entry, const cancelToken& cancel);

// checkSigned and matchesSigned with memory of their own that every check made through them
// reuses. A caller that checks many files (an update pass) keeps one for all of them, so that a
// check costs no allocation: under Wine a fresh megabyte per file is a fresh mapping. For one
// thread at a time.
class fileChecker {
 public:
  fileCheck check(const std::string& path, const manifestMod& entry,
                  const cancelToken& cancel = cancelToken::never());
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
