#include "pack/canary.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "base/config.h"
#include "base/fileio.h"
#include "base/path.h"
#include "base/system_error.h"
#include "daemon/event_stream.h"
#include "net/http_client.h"
#include "net/url_origin.h"
#include "pack/compressed_envelope.h"
#include "pack/envelope.h"
#include "pack/pack_dir.h"
#include "base/base64.h"
#include "signed/file_check.h"
#include "sync/fetch_signed.h"

namespace ostrune::pack {
namespace {

// The updater's bound on waiting for a mod file's answer and on each stall of its body.
constexpr std::chrono::seconds kJarStallTimeout{300};
// Long enough for any server to answer the head of a stream it keeps open.
constexpr std::chrono::seconds kStreamAnswerTimeout{30};
constexpr size_t kChunk = 256 << 10;

// Paths players never ask for: the server must answer each with 404, never a page, a listing or a
// redirect.
const std::vector<std::string>& outsidePaths() {
  static const std::vector<std::string> paths = {
      "/",
      "/api/client-pack/",
      "/api/client-pack/manifest-v2.json",
      "/client-pack/mods-v2/",
      "/client-pack/mods-v2/" + std::string(64, '0') + "/missing.jar",
  };
  return paths;
}

std::string statusWords(const httpResponse& r) {
  const std::string location = r.header("Location");
  if (r.status() >= 300 && r.status() < 400) {
    return fmt::format("redirected (HTTP {}{}), and the updater follows no redirects", r.status(),
                       location.empty() ? "" : " to " + location);
  }
  return fmt::format("HTTP {}", r.status());
}

// What is wrong with the jar of `mod` as the server sends it; empty when it arrives as listed.
std::string jarFault(const httpClient& client, const std::string& origin, const manifestMod& mod,
                     const std::string& scratch) {
  httpRequest req;
  req.url = origin + std::string(mod.URL);
  result<httpResponse> resp = client.withStallTimeout(kJarStallTimeout).get(req);
  if (!resp) return resp.error().message();
  if (resp->status() == 404) return "missing (HTTP 404)";
  if (resp->status() != 200) return statusWords(*resp);
  // The client decodes a compressed body and then drops both headers: a jar sent as the file it
  // is always carries its length.
  const bool lengthGiven = !resp->header("Content-Length").empty();

  result<exclusiveFile> out = exclusiveFile::create(scratch, "jar-", ".part");
  if (!out) return out.error().message();
  const std::string path = out->path();
  int64_t received = 0;
  std::string buf(kChunk, '\0');
  error failure;
  // One byte past the listed size tells a longer file without reading all of it.
  while (!failure && received <= mod.Size) {
    const auto want = static_cast<size_t>(std::min<int64_t>(kChunk, mod.Size + 1 - received));
    result<size_t> n = resp->read(buf.data(), want);
    if (!n) failure = n.error();
    if (!n || *n == 0) break;
    failure = out->write(std::string_view(buf.data(), *n));
    received += static_cast<int64_t>(*n);
  }
  if (error closed = out->close(); closed && !failure) failure = closed;
  if (failure) {
    (void)removeFile(path);
    return failure.message();
  }
  std::string fault;
  if (received != mod.Size) {
    fault = fmt::format(
        "{} bytes, but the envelope lists \"size\" {}",
        received > mod.Size ? fmt::format("more than {}", mod.Size) : std::to_string(received),
        mod.Size);
  } else if (const fileCheck check = checkSigned(path, mod); !check.passed()) {
    switch (check.failed) {
      case fileCheck::failure::digest:
        fault = fmt::format("SHA-256 {}, but the envelope lists \"sha256\" {}", check.foundSHA256,
                            std::string(mod.SHA256));
        break;
      case fileCheck::failure::notZip:
      case fileCheck::failure::noModDescriptor:
        fault = "not a Forge mod jar, so the updater refuses it";
        break;
      default:
        // The copy just written here could not be read back: a local fault, not the server's.
        fault = fmt::format("its downloaded copy {} cannot be checked: {}", path,
                            check.err ? check.err.message() : "missing or not a regular file");
    }
  }
  (void)removeFile(path);
  if (!lengthGiven) {
    fault += fmt::format(
        "{}arrives without its length: compressed on the way (the updater asks "
        "for gzip), or in chunks",
        fault.empty() ? "" : "; ");
  }
  return fault;
}

std::string streamFault(const httpClient& client, const std::string& origin) {
  const std::string url = origin + std::string(config::kEventsPath);
  result<httpResponse> resp = client.withStallTimeout(kStreamAnswerTimeout)
                                  .get(eventStreamRequest(url, cancelToken::never()));
  if (!resp) return resp.error().message();
  if (resp->status() != 200) return statusWords(*resp);
  const std::string type = resp->header("Content-Type");
  if (!type.starts_with("text/event-stream")) {
    return fmt::format("Content-Type \"{}\", not text/event-stream", type);
  }
  return {};  // the stream stays open; closing the answer ends it
}

// A folder of its own for the jar being checked, under TMPDIR.
result<std::string> scratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = fmt::format("{}/ostrune-pack-check-XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (!::mkdtemp(path.data())) return fail(posixError({"mkdtemp", path}, errno));
  return path;
}

}  // namespace

result<std::string> packOrigin(std::string_view url) {
  std::string origin(url);
  if (origin.ends_with('/')) origin.pop_back();
  const size_t scheme = origin.find("://");
  result<urlOrigin> parts = parseOrigin(origin);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") ||
      scheme == std::string::npos || origin.find_first_of("/?#", scheme + 3) != std::string::npos) {
    return fail(
        fmt::format("--url \"{}\": not an origin such as https://pack.example.org (a "
                    "scheme and a host, no path)",
                    url));
  }
  return origin;
}

result<canaryReport> runCanary(const canaryRequest& request) {
  result<std::string> scratch = scratchFolder();
  if (!scratch) return fail(scratch.error());
  const httpClient client(httpClient::options{request.caFile});
  canaryReport report;
  const std::string manifestURL = request.origin + std::string(config::kManifestPath);

  result<std::string> raw = fetchEnvelope(client, request.origin, cancelToken::never());
  result<manifest> verified =
      raw ? verifyProduction(*raw, encodeBase64(request.publicKeyDER)) : fail(raw.error());
  if (!verified) {
    report.faults.push_back(fmt::format("{}: {}", manifestURL, verified.error().message()));
  } else {
    report.served = std::move(*verified);
  }
  if (!request.packDir.empty()) {
    result<std::string> local = readFile(envelopePath(request.packDir));
    if (!local) {
      report.faults.push_back(
          fmt::format("{}: {}", envelopePath(request.packDir), local.error().message()));
    } else if (raw && *local != *raw) {
      report.faults.push_back(
          fmt::format("{}: differs from {} (a cache or another node serves "
                      "another envelope)",
                      manifestURL, envelopePath(request.packDir)));
    }
  }

  if (raw) {
    if (std::optional<std::string> fault = servedCopiesFault(client, request.origin, *raw)) {
      report.faults.push_back(*fault);
    }
  }

  if (report.served) {
    const std::vector<manifestMod>& mods = report.served->Mods;
    report.jarsListed = mods.size();
    for (size_t i = 0; i < mods.size(); ++i) {
      if (request.progress) request.progress("fetched", i, mods.size());
      const std::string fault = jarFault(client, request.origin, mods[i], *scratch);
      if (fault.empty()) {
        ++report.jarsServed;
      } else {
        report.faults.push_back(fmt::format("{}{}: {} (\"mods\" entry {}, id \"{}\")",
                                            request.origin, std::string(mods[i].URL), fault, i + 1,
                                            std::string(mods[i].ID)));
      }
    }
    if (request.progress) request.progress("fetched", mods.size(), mods.size());
  }

  if (std::string fault = streamFault(client, request.origin); !fault.empty()) {
    report.faults.push_back(fmt::format("{}{}: {}", request.origin, config::kEventsPath, fault));
  }
  for (const std::string& path : outsidePaths()) {
    httpRequest req;
    req.url = request.origin + path;
    result<httpResponse> resp = client.withTimeout(std::chrono::seconds(30)).get(req);
    if (!resp) {
      report.faults.push_back(
          fmt::format("{}{}: {}", request.origin, path, resp.error().message()));
    } else if (resp->status() != 404) {
      report.faults.push_back(
          fmt::format("{}{}: {}, not 404", request.origin, path, statusWords(*resp)));
    }
  }
  ::rmdir(scratch->c_str());
  return report;
}

}  // namespace ostrune::pack
