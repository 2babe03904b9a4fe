#include "signed/zip_listing.h"

#include <zip.h>

namespace ostrune {

result<std::vector<std::string>> zipEntryNames(const std::string& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!archive) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    std::string message = fmt::format("zip {}: {}", path, zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return fail(message);
  }
  std::vector<std::string> names;
  const zip_int64_t n = zip_get_num_entries(archive, 0);
  names.reserve(n > 0 ? static_cast<size_t>(n) : 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    // Raw names: the comparison is byte for byte, whatever encoding flag the entry carries.
    if (const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW)) {
      names.emplace_back(name);
    }
  }
  zip_discard(archive);
  return names;
}

}  // namespace ostrune
