#include <windows.h>

#include <cstdio>

#include "app/console.h"

namespace ostrune {
namespace {

// A handle that leads somewhere: a pipe, a file or a console handed over by the starter.
bool leadsSomewhere(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void useParentConsole() {
  const bool out = leadsSomewhere(STD_OUTPUT_HANDLE);
  const bool err = leadsSomewhere(STD_ERROR_HANDLE);
  if (out && err) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // A stream that cannot be reopened stays as it was: its text is lost, as it was before.
  if (!out) (void)std::freopen("CONOUT$", "w", stdout);
  if (!err) (void)std::freopen("CONOUT$", "w", stderr);
}

}  // namespace ostrune
