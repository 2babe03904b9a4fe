#include "pack/compressed_envelope.h"

#include <zlib.h>

#include "base/atomic_file.h"
#include "base/config.h"
#include "base/fileio.h"
#include "pack/pack_dir.h"
#include "signed/manifest.h"

namespace ostrune::pack {
namespace {

// windowBits 15 with 16 added: a gzip wrapper rather than zlib's own.
constexpr int kGzipWindowBits = 15 + 16;

// The decompressed bytes, at most `limit` of them (one more shows that there were more); nothing
// when the data is no complete gzip stream.
std::optional<std::string> gunzipBounded(std::string_view gzipped, size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, kGzipWindowBits) != Z_OK) return std::nullopt;
  std::string out;
  char buf[1 << 15];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzipped.data()));
  z.avail_in = static_cast<uInt>(gzipped.size());
  int rc = Z_OK;
  while (rc == Z_OK && out.size() <= limit) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // the data ended before the stream did
  }
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole && out.size() <= limit) return std::nullopt;
  return out;
}

}  // namespace

std::string compressedEnvelopePath(std::string_view packDir) {
  return envelopePath(packDir) + std::string(kCompressedEnvelopeSuffix);
}

result<std::string> gzipEnvelope(std::string_view envelope) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 9, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return fail("gzip: cannot start the compressor");
  }
  std::string out(deflateBound(&z, static_cast<uLong>(envelope.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(envelope.data()));
  z.avail_in = static_cast<uInt>(envelope.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return fail("gzip: the envelope did not compress");
  return out;
}

error writeCompressedEnvelope(std::string_view packDir, std::string_view envelope) {
  result<std::string> gzipped = gzipEnvelope(envelope);
  if (!gzipped) return gzipped.error();
  const std::string path = compressedEnvelopePath(packDir);
  if (result<std::string> held = readFile(path); held && *held == *gzipped) return {};
  return atomicBytes(path, *gzipped, 0644);
}

std::optional<std::string> compressedCopyFault(std::string_view gzipped, std::string_view envelope,
                                               std::string_view name) {
  const std::optional<std::string> plain = gunzipBounded(gzipped, kMaxEnvelopeBytes);
  if (!plain) return fmt::format("{}: not a complete gzip file", name);
  if (*plain != envelope) {
    return fmt::format(
        "{}: differs from the envelope (clients that ask for gzip, as every updater does, get "
        "it instead); publish again, or copy both",
        name);
  }
  return std::nullopt;
}

std::optional<std::string> servedCopiesFault(const httpClient& client, const std::string& origin,
                                             std::string_view asked) {
  const std::string url = origin + std::string(config::kManifestPath);
  httpRequest req;
  req.url = url;
  req.headers = {{"Accept", "application/json"}, {"Accept-Encoding", "identity"}};
  result<httpResponse> resp = client.withTimeout(std::chrono::seconds(120)).get(req);
  if (!resp) return fmt::format("{} (without gzip): {}", url, resp.error().message());
  if (resp->status() != 200) return fmt::format("{} (without gzip): HTTP {}", url, resp->status());
  std::string plain;
  std::string buf(1 << 16, '\0');
  while (plain.size() <= kMaxEnvelopeBytes) {
    result<size_t> n = resp->read(buf.data(), buf.size());
    if (!n) return fmt::format("{} (without gzip): {}", url, n.error().message());
    if (*n == 0) break;
    plain.append(buf.data(), *n);
  }
  if (plain == asked) return std::nullopt;
  return fmt::format(
      "{}: the envelope sent to a client that asks for gzip, as every updater does, differs from "
      "the envelope sent to a client that does not ask for gzip (a stale manifest-v2.json.gz "
      "beside it?)",
      url);
}

std::optional<std::string> compressedEnvelopeFault(const std::string& packDir) {
  const std::string path = compressedEnvelopePath(packDir);
  result<std::string> gzipped = readFile(path);
  result<std::string> envelope = readFile(envelopePath(packDir));
  if (!gzipped) {
    if (gzipped.error().is(errorKind::notExist)) return std::nullopt;
    return fmt::format("{}: {}", path, gzipped.error().message());
  }
  if (!envelope) return std::nullopt;  // the envelope's own check says why
  return compressedCopyFault(*gzipped, *envelope, path);
}

}  // namespace ostrune::pack
