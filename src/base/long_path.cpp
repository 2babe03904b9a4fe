#include "base/long_path.h"

#include "base/path.h"

namespace ostrune {

std::string longPathForm(std::string_view path) {
  if (path.starts_with("\\\\?\\")) return std::string(path);
  // The long form is taken as it stands: nothing cleans it after this.
  const std::string clean = cleanPath(path, pathStyle::windows);
  if (clean.starts_with("\\\\")) return "\\\\?\\UNC\\" + clean.substr(2);
  return "\\\\?\\" + clean;
}

}  // namespace ostrune
