#include "daemon/compact.h"

#include "base/text.h"

namespace ostrune {

std::string compact(std::string_view text, size_t n) {
  std::string out;
  for (const std::string_view piece : fields(text)) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  if (out.size() <= n) return out;
  out.resize(n);
  return out + "...";
}

}  // namespace ostrune
