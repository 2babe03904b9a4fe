/*
 * Hashes a file in 64 KiB pieces through one reused buffer, and turns a failed open or read into
 * an error that names the path.
 */
#include "pack/digest.h"

#include <cstdio>
#include <memory>

#include "signed/crypto.h"

namespace ostrune::pack {

result<std::string> fileSHA256(const std::string& path) {
  std::unique_ptr<FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return fail(fmt::format("{}: cannot open", path));
  sha256Stream digest;
  std::string buf(1 << 16, '\0');
  size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) {
    digest.update(std::string_view(buf.data(), n));
  }
  // fread returns 0 at the end and on an error alike; without this test a partly read file would
  // yield a digest.
  if (std::ferror(f.get())) return fail(fmt::format("{}: read error", path));
  return digest.hexDigest();
}

}  // namespace ostrune::pack
