#include "platform/file_holders.h"

#include <fmt/format.h>

namespace ostrune {

std::string describeHolders(std::string_view path, const result<std::vector<fileHolder>>& holders) {
  if (!holders) {
    return fmt::format("{} is held by another program; none could be named: {}", path,
                       holders.error());
  }
  if (holders->empty()) {
    return fmt::format("{} is held by another program; none could be named", path);
  }
  std::string named;
  for (const fileHolder& h : *holders) {
    if (!named.empty()) named += ", ";
    named += fmt::format("{} (PID {})", h.appName.empty() ? "unnamed program" : h.appName, h.pid);
  }
  return fmt::format("{} is held by {}", path, named);
}

}  // namespace ostrune
