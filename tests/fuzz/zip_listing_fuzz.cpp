// Zip central-directory listing and the whole file check on arbitrary bytes. The check is asked
// with the input's own size and digest, so every input reaches the archive parsing; its answer
// must agree with the listing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scratch_file.h"
#include "signed/file_check.h"
#include "signed/zip_listing.h"
#include "support/test_keys.h"

namespace {

using namespace ostrune;

const fuzzing::scratchFile& jarFile() {
  static const fuzzing::scratchFile file("input.jar");
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  jarFile().write(bytes);

  const result<std::vector<std::string>> names = zipEntryNames(jarFile().path());
  const bool listsDescriptor =
      names && std::ranges::find(*names, "META-INF/mods.toml") != names->end();

  manifestMod entry;
  entry.Size = static_cast<int64_t>(size);
  entry.SHA256 = testing::sha256Hex(bytes);
  if (matchesSigned(jarFile().path(), entry) != listsDescriptor) __builtin_trap();
  entry.Size += 1;
  if (matchesSigned(jarFile().path(), entry)) __builtin_trap();
  return 0;
}
