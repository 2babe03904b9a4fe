// The Restart Manager's answer: a session of its own for the one file, ended on every way out.
#include "platform/file_holders.h"

#include <windows.h>

#include <restartmanager.h>

#include "base/system_error.h"
#include "base/win32_text_windows.h"

namespace ostrune {
namespace {

result<std::vector<fileHolder>> holdersOf(const std::string& path) {
  auto wide = toWide(path);
  if (!wide) return fail(wide.error());
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (const DWORD rc = RmStartSession(&session, 0, key); rc != ERROR_SUCCESS) {
    return fail(windowsError("RmStartSession", rc));
  }
  struct ender {
    DWORD session;
    ~ender() { RmEndSession(session); }
  } end{session};
  LPCWSTR files[] = {wide->c_str()};
  if (const DWORD rc = RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr);
      rc != ERROR_SUCCESS) {
    return fail(windowsError("RmRegisterResources", rc));
  }
  std::vector<RM_PROCESS_INFO> found;
  // The list can grow between the two calls: ask again until it fits.
  for (int tries = 0; tries < 5; ++tries) {
    UINT needed = 0;
    UINT count = static_cast<UINT>(found.size());
    DWORD reasons = 0;
    const DWORD rc =
        RmGetList(session, &needed, &count, found.empty() ? nullptr : found.data(), &reasons);
    if (rc == ERROR_MORE_DATA) {
      found.resize(needed);
      continue;
    }
    if (rc != ERROR_SUCCESS) return fail(windowsError("RmGetList", rc));
    std::vector<fileHolder> holders;
    for (UINT i = 0; i < count && i < found.size(); ++i) {
      holders.push_back({fromWide(found[i].strAppName), found[i].Process.dwProcessId});
    }
    return holders;
  }
  return fail(windowsError("RmGetList", ERROR_MORE_DATA));
}

}  // namespace

std::optional<std::string> holdersNote(const std::string& path, const error& failure) {
  const auto code = static_cast<DWORD>(failure.systemCode());
  if (code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION &&
      code != ERROR_ACCESS_DENIED) {
    return std::nullopt;
  }
  return describeHolders(path, holdersOf(path));
}

}  // namespace ostrune
