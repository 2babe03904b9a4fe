#include "support/child_process_windows.h"

#include <cstdio>
#include <string>
#include <stdexcept>
#include <string_view>

#include "base/win32_text_windows.h"
#include "platform/platform.h"
#include "platform/writer_lock.h"
#include "platform/stop_request.h"
#include "support/host_tls_server_windows.h"

namespace ostrune::testing {
namespace {

void waitForEndOfInput() {
  char buf[64];
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
  }
}

void say(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// An unrelated program's handle: the file open without sharing, no mutex.
HANDLE holdFile(const wchar_t* path) {
  HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  say(h == INVALID_HANDLE_VALUE ? "failed" : "held");
  return h;
}

// The hidden window of the daemon in process `pid`, found as another program would: by its class.
HWND stopWindowOf(DWORD pid) {
  const std::wstring className = *toWide(kStopWindowClass);
  for (HWND w = FindWindowExW(nullptr, nullptr, className.c_str(), nullptr); w;
       w = FindWindowExW(nullptr, w, className.c_str(), nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == pid) return w;
  }
  return nullptr;
}

}  // namespace

windowsChild::windowsChild(const std::wstring& args) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE childIn = nullptr;
  HANDLE childOut = nullptr;
  if (!CreatePipe(&childIn, &toChild_, &inheritable, 0) ||
      !CreatePipe(&fromChild_, &childOut, &inheritable, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  // Only the child's ends are inherited.
  SetHandleInformation(toChild_, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(fromChild_, HANDLE_FLAG_INHERIT, 0);

  // The child's standard error is not the pipe its answers come through: what a library writes
  // there (libgcrypt's random gatherer notes that disk statistics are off, for one) must not stand
  // before an answer. The children report through their answers.
  HANDLE childErr = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inheritable, OPEN_EXISTING, 0, nullptr);
  if (childErr == INVALID_HANDLE_VALUE) throw std::runtime_error("opening NUL failed");

  std::wstring command = quotedArg(*executablePath()) + L" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childIn;
  startup.hStdOutput = childOut;
  startup.hStdError = childErr;
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &info_);
  const DWORD startError = started ? 0 : GetLastError();
  CloseHandle(childIn);
  CloseHandle(childOut);
  CloseHandle(childErr);
  if (!started) {
    throw std::runtime_error("CreateProcessW failed: error " + std::to_string(startError));
  }
}

windowsChild::~windowsChild() {
  CloseHandle(toChild_);
  WaitForSingleObject(info_.hProcess, INFINITE);
  CloseHandle(fromChild_);
  CloseHandle(info_.hThread);
  CloseHandle(info_.hProcess);
}

std::string windowsChild::readLine() {
  std::string line;
  char c = 0;
  DWORD n = 0;
  while (ReadFile(fromChild_, &c, 1, &n, nullptr) && n == 1 && c != '\n') {
    if (c != '\r') line.push_back(c);
  }
  return line;
}

void windowsChild::terminate() {
  TerminateProcess(info_.hProcess, 9);
  WaitForSingleObject(info_.hProcess, INFINITE);
}

std::wstring quotedArg(const std::string& path) { return L"\"" + *toWide(path) + L"\""; }

int childMain(int argc, wchar_t** argv) {
  if (argc < 2) return -1;
  const std::wstring_view mode = argv[1];
  if (mode == L"exit") return 0;
  if (mode == L"wait") {
    say("waiting");
    waitForEndOfInput();
    return 0;
  }
  if (argc < 3) return -1;
  if (mode == L"hold-writer-lock") {
    singleInstance lock = acquireSingleInstance(fromWide(argv[2]));
    say(lock.err ? "failed " + lock.err.message() : lock.busy ? "busy" : "obtained");
    waitForEndOfInput();
    lock.release();
    return 0;
  }
  if (mode == L"trust-ca") {
    const bool ok = trustForGood(argv[2]);
    say(ok ? "trusted" : "failed");
    return ok ? 0 : 1;
  }
  if (mode == L"hold-file") {
    HANDLE h = holdFile(argv[2]);
    waitForEndOfInput();
    CloseHandle(h);
    return 0;
  }
  if (mode == L"game") {
    // A stand-in for the game: its own process id in a game marker, running until input closes.
    HANDLE h = CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::string line = std::to_string(GetCurrentProcessId()) + " wine-session\n";
    DWORD written = 0;
    const bool ok = h != INVALID_HANDLE_VALUE &&
                    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(h);
    say(ok ? "running " + std::to_string(GetCurrentProcessId()) : "failed");
    waitForEndOfInput();
    return 0;
  }
  if (mode == L"close-window" || mode == L"end-session") {
    // The daemon makes its window after it has started: wait for it, within a generous bound.
    const DWORD pid = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    HWND w = stopWindowOf(pid);
    for (int tries = 0; !w && tries < 1200; ++tries) {
      Sleep(100);
      w = stopWindowOf(pid);
    }
    if (!w) {
      say("no window");
      return 1;
    }
    if (mode == L"close-window") {
      say(PostMessageW(w, WM_CLOSE, 0, 0) ? "posted" : "failed");
      return 0;
    }
    // As the system does at logoff: ask, then tell; the second returns once the window answered.
    const LRESULT mayEnd = SendMessageW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    say("query " + std::to_string(mayEnd));
    SendMessageW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    say("ended");
    return 0;
  }
  if (mode == L"hold-file-for" && argc >= 4) {
    HANDLE h = holdFile(argv[3]);
    Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    CloseHandle(h);
    say("released");
    waitForEndOfInput();
    return 0;
  }
  return -1;
}

}  // namespace ostrune::testing
