#include <windows.h>

#include <string>

#include "app/console.h"
#include "base/win32_text_windows.h"

namespace ostrune {
namespace {

// A handle that leads somewhere: a pipe, a file or a console handed over by the starter.
bool leadsSomewhere(HANDLE h) {
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// A console takes the text as characters, whatever its code page; anything else takes the bytes
// as they are, line feeds unchanged.
void writeTo(HANDLE h, std::string_view text) {
  DWORD mode = 0;
  if (const result<std::wstring> wide = toWide(text); wide && GetConsoleMode(h, &mode)) {
    DWORD written = 0;
    (void)WriteConsoleW(h, wide->data(), static_cast<DWORD>(wide->size()), &written, nullptr);
    return;
  }
  DWORD written = 0;
  (void)WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

void showText(userStream stream, std::string_view text) {
  const HANDLE given =
      GetStdHandle(stream == userStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (leadsSomewhere(given)) {
    writeTo(given, text);
    return;
  }
  // Access denied: attached already (Wine hands a windowed program its starter's console).
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return;
  const HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  writeTo(console, text);
  CloseHandle(console);
}

}  // namespace ostrune
