// The layout of a pack folder, as publish writes it, check and prune read it and serve serves it:
//   manifest-v2.json            the signed envelope  (GET /api/client-pack/manifest-v2)
//   mods-v2/<sha256>/<file>     each listed jar      (GET /client-pack/mods-v2/<sha256>/<file>)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrune::pack {

inline constexpr std::string_view kEnvelopeName = "manifest-v2.json";
inline constexpr std::string_view kModsDirName = "mods-v2";

std::string envelopePath(std::string_view packDir);
std::string modsDir(std::string_view packDir);
// Where the jar of this digest and file name lives in the folder.
std::string modDir(std::string_view packDir, std::string_view sha256);
std::string modPath(std::string_view packDir, std::string_view sha256, std::string_view file);

// The "modpack_version" inside an envelope text, read without verifying its signature: only for
// texts and labels, never to decide what is published. Nothing when it holds none.
std::optional<std::string> envelopeVersion(std::string_view envelope);

// The same for the folder's envelope; an error naming the file when there is none to read.
result<std::string> publishedVersion(const std::string& packDir);

}  // namespace ostrune::pack
