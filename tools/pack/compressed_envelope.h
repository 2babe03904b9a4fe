// The envelope's gzip copy beside it, manifest-v2.json.gz: a web server sends it as it is to every
// client that asks for gzip (nginx's gzip_static) instead of compressing the envelope for each
// request, which costs the CPU that the rush right after a notify needs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http_client.h"

namespace ostrune::pack {

inline constexpr std::string_view kCompressedEnvelopeSuffix = ".gz";

// The gzip copy's path: the envelope's path and ".gz".
std::string compressedEnvelopePath(std::string_view packDir);

// The envelope gzip-compressed at the highest level; the same bytes give the same copy (no time
// or name in its header).
result<std::string> gzipEnvelope(std::string_view envelope);

// Writes the gzip copy of `envelope` and renames it into place, unless the folder holds that very
// copy already. Publish calls it before it replaces the envelope, so that the copy is never older
// than the envelope beside it.
error writeCompressedEnvelope(std::string_view packDir, std::string_view envelope);

// What is wrong with the folder's gzip copy: it cannot be read, does not decompress, or
// decompresses to other bytes than the envelope beside it. Nothing when it matches, or when the
// folder has no gzip copy or no envelope.
std::optional<std::string> compressedEnvelopeFault(const std::string& packDir);

// check --url: what is wrong when the envelope that `origin` sends to a client that does not ask
// for gzip differs from `asked`, the one it sent when asked for gzip as every updater asks (a
// stale manifest-v2.json.gz beside the envelope, most likely). Nothing when they are the same.
std::optional<std::string> servedCopiesFault(const httpClient& client, const std::string& origin,
                                             std::string_view asked);

// The same for a copy given as bytes; `name` names it in the fault.
std::optional<std::string> compressedCopyFault(std::string_view gzipped, std::string_view envelope,
                                               std::string_view name);

}  // namespace ostrune::pack
