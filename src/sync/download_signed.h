// One mod file from the pack server.
#pragma once

#include <chrono>
#include <string>

#include "base/cancel.h"
#include "base/error.h"
#include "signed/manifest.h"
#include "updater/updater.h"

namespace ostrune {

// Bounds the wait for the answer and each stall of the body, not a large file on a slow link.
inline constexpr std::chrono::seconds kDownloadStallTimeout{300};

// Downloads `entry` to `target`, which takes the file's name only once it matches the entry. A
// transfer that stops early (cut, stalled for `stallTimeout`, cancelled) leaves what arrived as
// the entry's partial download, which the next call continues.
error downloadSigned(updater& u, const cancelToken& cancel, const std::string& target,
                     const manifestMod& entry,
                     std::chrono::nanoseconds stallTimeout = kDownloadStallTimeout);

}  // namespace ostrune
