#include <windows.h>

#include "base/win32_text_windows.h"
#include "platform_files.h"

namespace ostrune::testing {

std::optional<std::string> makeFileLink(const std::string& target, const std::string& link) {
  const result<std::wstring> wideTarget = toWide(target);
  const result<std::wstring> wideLink = toWide(link);
  if (!wideTarget || !wideLink) return "path is not UTF-8";
  // Windows needs developer mode or the privilege; Wine 8 answers success and makes nothing.
  if (!CreateSymbolicLinkW(wideLink->c_str(), wideTarget->c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      GetFileAttributesW(wideLink->c_str()) == INVALID_FILE_ATTRIBUTES) {
    return "symbolic links to files cannot be made here";
  }
  return std::nullopt;
}

const char* const kTooLongNameFailsIn = "open";

}  // namespace ostrune::testing
