// Measures what compare.sh and durability.sh set against reference tools: one large signed
// download with the peak memory of the process doing it, and a first install (pass_timing times
// the pass over an already-current pack).
//
//   sync_bench install DIR COUNT TOTAL_BYTES     a first install of COUNT jars from a loopback
//                                                server into DIR; prints its seconds, then the
//                                                seconds of writing the same files without and
//                                                with a flush of each and of the folder
//   sync_bench make-jar FILE BYTES               one jar of about BYTES; prints "size sha256"
//   sync_bench serve DIR PORT_FILE               serves DIR's files over loopback until killed
//   sync_bench download ORIGIN PATH SIZE SHA256 TARGET
//                                                downloadSigned into TARGET; prints its seconds,
//                                                the peak resident memory in KiB and the seconds
//                                                of one more matchesSigned of TARGET
#include <fcntl.h>
#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fileio.h"
#include "bench_jars.h"
#include "fixtures/test_jars.h"
#include "fixtures/test_keys.h"
#include "fixtures/test_pack_server.h"
#include "signed/file_check.h"
#include "support/test_support.h"
#include "sync/download_signed.h"
#include "sync/update_pass.h"
#include "updater/updater.h"

namespace ostrune::testing {
namespace {

namespace fs = std::filesystem;
using seconds = std::chrono::duration<double>;

// One "manual run" pass on `gameDir` against `server`, trusting `publicKey`: its seconds, or
// nothing when it failed.
std::optional<double> timedPass(const std::string& gameDir, const testPackServer& server,
                                const std::string& publicKey) {
  updater up(buildPaths(gameDir, "", ""), httpClient(), packTrust{server.origin(), publicKey});
  const auto start = std::chrono::steady_clock::now();
  const error e = updateOnce(up, cancelToken::never(), "manual run");
  const seconds took = std::chrono::steady_clock::now() - start;
  if (e) {
    std::fprintf(stderr, "pass failed: %s\n", e.message().c_str());
    return std::nullopt;
  }
  return took.count();
}

// Writes every file into a fresh folder `dir`, each flushed when `flush`, and the folder too.
double writeAllFiles(const std::string& dir, const std::vector<std::string>& files, bool flush) {
  fs::create_directories(dir);
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < files.size(); ++i) {
    const int fd = ::open(fmt::format("{}/f{}", dir, i).c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, files[i].data(), files[i].size()) < 0) return -1;
    if (flush) ::fsync(fd);
    ::close(fd);
  }
  if (flush && syncDirectory(dir)) return -1;
  return seconds(std::chrono::steady_clock::now() - start).count();
}

int install(const std::string& dir, int count, int64_t total) {
  testPackServer server;
  const signingKey key = signingKey::generate();
  std::vector<manifestMod> entries;
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    const std::string id = fmt::format("mod{:04}", i);
    files.push_back(jarOfSize(id, static_cast<size_t>(total / count), i));
    entries.push_back(signedEntry(id, id + ".jar", files.back()));
    server.setFile(entries.back().URL, files.back());
  }
  server.setManifest(key.envelope(manifestJSON(1100, entries)));
  fs::create_directories(dir + "/game/ostrune-background-updater");
  const std::optional<double> took = timedPass(dir + "/game", server, key.publicBase64());
  if (!took) return 1;
  const double plain = writeAllFiles(dir + "/plain", files, false);
  const double flushed = writeAllFiles(dir + "/flushed", files, true);
  std::printf("%.6f %.6f %.6f\n", *took, plain, flushed);
  return 0;
}

int makeJar(const std::string& file, int64_t bytes) {
  const std::string jar = jarOfSize("big", static_cast<size_t>(bytes), 7);
  writeFile(file, jar);
  std::printf("%zu %s\n", jar.size(), sha256Hex(jar).c_str());
  return 0;
}

// Streams each file from disk, so that the server's own memory stays small.
int serve(const std::string& dir, const std::string& portFile) {
  httplib::Server server;
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string path = dir + req.path;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    const int fd = ec ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      res.status = 404;
      return;
    }
    res.set_content_provider(
        size, "application/octet-stream",
        [fd](size_t offset, size_t length, httplib::DataSink& sink) {
          std::vector<char> buf(std::min<size_t>(length, 1 << 20));
          const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset));
          return n > 0 && sink.write(buf.data(), static_cast<size_t>(n));
        },
        [fd](bool) { ::close(fd); });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  writeFile(portFile, std::to_string(port));
  return server.listen_after_bind() ? 0 : 1;
}

int download(const std::string& origin, const std::string& urlPath, int64_t size,
             const std::string& digest, const std::string& target) {
  appPaths paths;
  updater up(paths, httpClient(), packTrust{origin, ""});
  manifestMod entry;
  entry.URL = urlPath;
  entry.Size = size;
  entry.SHA256 = digest;
  const auto start = std::chrono::steady_clock::now();
  const error e = downloadSigned(up, cancelToken::never(), target, entry);
  const seconds took = std::chrono::steady_clock::now() - start;
  if (e) {
    std::fprintf(stderr, "download failed: %s\n", e.message().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // The check that the download ends with, once more on its own: what the transfer took is the
  // rest.
  const auto checkStart = std::chrono::steady_clock::now();
  const bool matches = matchesSigned(target, entry);
  const seconds check = std::chrono::steady_clock::now() - checkStart;
  if (!matches) {
    std::fprintf(stderr, "downloaded file does not match\n");
    return 1;
  }
  std::printf("%.6f %ld %.6f\n", took.count(), usage.ru_maxrss, check.count());
  return 0;
}

int usage() {
  std::fprintf(
      stderr,
      "usage: sync_bench install DIR COUNT TOTAL_BYTES | make-jar FILE BYTES | serve DIR PORT_FILE | download ORIGIN PATH "
      "SIZE SHA256 TARGET\n");
  return 2;
}

}  // namespace
}  // namespace ostrune::testing

int main(int argc, char** argv) {
  using namespace ostrune::testing;
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 4 && a[0] == "install") return install(a[1], std::stoi(a[2]), std::stoll(a[3]));
  if (a.size() == 3 && a[0] == "make-jar") return makeJar(a[1], std::stoll(a[2]));
  if (a.size() == 3 && a[0] == "serve") return serve(a[1], a[2]);
  if (a.size() == 6 && a[0] == "download") {
    return download(a[1], a[2], std::stoll(a[3]), a[4], a[5]);
  }
  return usage();
}
