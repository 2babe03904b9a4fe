// The real ostrune-updater.exe, a program without a console of its own, started as a player's
// shell would start it: with its output redirected, it writes there; with no output handed over,
// it writes to the console of the program that started it.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/win32_text_windows.h"
#include "support/child_process_windows.h"

namespace ostrune {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Beside this test program in the build's bin/.
std::wstring updaterExe() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"ostrune-updater.exe";
}

struct started {
  DWORD exitCode = 0;
  std::string out;  // standard output and error, when they were handed over as one pipe
};

// Runs the updater with `args`. With `redirected`, its standard output and error are one pipe
// read to its end; otherwise it gets no standard handles at all, as from a shell that starts a
// windowed program.
started runUpdater(const std::wstring& args, bool redirected) {
  std::wstring commandLine = testing::quotedArg(fromWide(updaterExe())) + L" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (redirected) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
  }
  PROCESS_INFORMATION pi{};
  started result;
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, redirected, 0, nullptr,
                      nullptr, &si, &pi)) {
    ADD_FAILURE() << "cannot start the updater: " << GetLastError();
    return result;
  }
  if (writeEnd) CloseHandle(writeEnd);
  if (readEnd) {
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0)
      result.out.append(buf, got);
    CloseHandle(readEnd);
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  GetExitCodeProcess(pi.hProcess, &result.exitCode);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return result;
}

// The text of this process's console screen, its rows joined by line feeds with their trailing
// blanks dropped.
std::string consoleText() {
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return {};
  CONSOLE_SCREEN_BUFFER_INFO info{};
  std::string text;
  if (GetConsoleScreenBufferInfo(out, &info)) {
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
      std::wstring line(static_cast<size_t>(info.dwSize.X), L' ');
      DWORD read = 0;
      ReadConsoleOutputCharacterW(out, line.data(), static_cast<DWORD>(line.size()), {0, row},
                                  &read);
      line.resize(read);
      line.erase(line.find_last_not_of(L' ') + 1);
      text += fromWide(line) + "\n";
    }
  }
  CloseHandle(out);
  return text;
}

TEST(UpdaterConsole, RedirectedOutputGetsTheTexts) {
  started r = runUpdater(L"-version", true);
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_EQ(r.out, "ostrune-updater 2.0.1\npack server=(none), key_id=(none)\n");

  r = runUpdater(L"-h", true);
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_THAT(r.out, StartsWith("Usage of ostrune-updater"));
  EXPECT_THAT(r.out, HasSubstr("\n-runtime-jar says where"));

  r = runUpdater(L"-no-such-flag", true);
  EXPECT_EQ(r.exitCode, 2u);
  EXPECT_THAT(r.out, StartsWith("flag provided but not defined: -no-such-flag\n"));
}

// The console is one of this test's own, made for the test, so that what the updater writes can be
// read back from its screen.
TEST(UpdaterConsole, WithoutOutputItWritesToTheConsoleOfItsStarter) {
  // A new console takes over the standard handles; the test's own output keeps its own.
  const DWORD kinds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE saved[3];
  for (int i = 0; i < 3; ++i) saved[i] = GetStdHandle(kinds[i]);
  FreeConsole();
  if (!AllocConsole()) GTEST_SKIP() << "no console can be made here: " << GetLastError();
  const started v = runUpdater(L"-version", false);
  const started h = runUpdater(L"-h", false);
  const std::string screen = consoleText();
  FreeConsole();
  for (int i = 0; i < 3; ++i) SetStdHandle(kinds[i], saved[i]);
  EXPECT_EQ(v.exitCode, 0u);
  EXPECT_EQ(h.exitCode, 0u);
  EXPECT_THAT(screen, HasSubstr("ostrune-updater 2.0.1\npack server=(none), key_id=(none)\n"));
  EXPECT_THAT(screen, HasSubstr("Usage of ostrune-updater"));
}

}  // namespace
}  // namespace ostrune
