// The Win32 services: the executable's path, link resolution with on-disk letter case, the process
// id and process liveness.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/owned_handle_windows.h"
#include "base/system_error.h"
#include "base/win32_text_windows.h"
#include "platform/platform.h"

namespace ostrune {
namespace {

// The values liveness relies on.
static_assert(SYNCHRONIZE == 0x00100000);
static_assert(WAIT_TIMEOUT == 258);

// "\\?\C:\x" -> "C:\x" and "\\?\UNC\host\share" -> "\\host\share".
std::wstring withoutVerbatimPrefix(std::wstring path) {
  constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
  constexpr std::wstring_view kVerbatim = L"\\\\?\\";
  if (path.starts_with(kUnc)) return L"\\\\" + path.substr(kUnc.size());
  if (path.starts_with(kVerbatim)) return path.substr(kVerbatim.size());
  return path;
}

}  // namespace

result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail(windowsError({}, GetLastError()));
    // A result that fills the whole buffer may have been cut short.
    if (n < buf.size()) {
      buf.resize(n);
      return fromWideName(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

result<std::string> resolveLinks(const std::string& path) {
  const auto wide = toWidePath(path);
  if (!wide) return fail(wide.error());
  // No access rights are needed to ask for the name; backup semantics open directories too.
  const ownedHandle h(CreateFileW(wide->c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return fail(windowsError({}, GetLastError()));
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return fail(windowsError({}, GetLastError()));
    // A result too long for the buffer comes back as the size needed, terminator included.
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n);
  }
  return fromWideName(withoutVerbatimPrefix(std::move(buf)));
}

int64_t currentProcessId() { return GetCurrentProcessId(); }

bool processAlive(int64_t pid) {
  if (pid <= 0 || pid > int64_t{UINT32_MAX}) return false;
  const ownedHandle h(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!h.valid()) return false;
  // An ended process is signalled at once, even while other handles keep it open.
  return WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace ostrune
