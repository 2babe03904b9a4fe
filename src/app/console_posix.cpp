#include <cstdio>

#include "app/console.h"

namespace ostrune {

void showText(userStream stream, std::string_view text) {
  std::FILE* f = stream == userStream::output ? stdout : stderr;
  (void)std::fwrite(text.data(), 1, text.size(), f);
  (void)std::fflush(f);
}

}  // namespace ostrune
