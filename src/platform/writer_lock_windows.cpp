// The writer lock on Windows: a named mutex in the session's Local\ namespace, never waited on or
// owned, plus the lock file opened without sharing.
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/owned_handle_windows.h"
#include "base/path.h"
#include "base/system_error.h"
#include "base/win32_text_windows.h"
#include "platform/writer_lock.h"

namespace ostrune {
namespace {

// The values the lock relies on.
static_assert((GENERIC_READ | GENERIC_WRITE) == 0xC0000000);
static_assert(OPEN_ALWAYS == 4);
static_assert(FILE_ATTRIBUTE_NORMAL == 0x80);
static_assert(ERROR_ALREADY_EXISTS == 183);
static_assert(ERROR_SHARING_VIOLATION == 32);
static_assert(ERROR_LOCK_VIOLATION == 33);

// The name's mutex and the lock file opened without sharing; the file is closed first.
struct windowsLockHandles : lockHandles {
  ownedHandle mutex;
  ownedHandle file;
};

}  // namespace

std::string writerLockName(std::string_view key) {
  return "Local\\OSTRUNE_Background_Updater_" + std::string(key);
}

singleInstance acquireSingleInstance(const std::string& gameDir) {
  const std::string resolved = linksResolvedOrGiven(gameDir);
  const auto name = toWide(writerLockName(lockKeyOfText(cleanPath(resolved))));
  if (!name) return failedOutcome(name.error());

  // Never waited on or owned: the name existing is the signal.
  auto held = std::make_unique<windowsLockHandles>();
  held->mutex = ownedHandle(CreateMutexW(nullptr, FALSE, name->c_str()));
  if (!held->mutex.valid()) return failedOutcome(windowsError("CreateMutexW", GetLastError()));
  if (GetLastError() == ERROR_ALREADY_EXISTS) return busyOutcome();

  const auto file = toWidePath(writerLockFile(resolved));
  if (!file) return failedOutcome(file.error());
  held->file = ownedHandle(CreateFileW(file->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held->file.valid()) {
    const DWORD code = GetLastError();
    // Another process has the file open: a holder in another session, or an unrelated program.
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return busyOutcome();
    return failedOutcome(windowsError({}, code));
  }
  return obtainedOutcome(std::move(held));
}

}  // namespace ostrune
