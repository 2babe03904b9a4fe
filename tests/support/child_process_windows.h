// This test program started again as a Windows child process, in one of the modes of childMain.
#pragma once

#include <windows.h>

#include <string>

namespace ostrune::testing {

// Its standard input and output are pipes to the test; closing standard input tells it to end.
class windowsChild {
 public:
  explicit windowsChild(const std::wstring& args);
  windowsChild(const windowsChild&) = delete;
  windowsChild& operator=(const windowsChild&) = delete;
  // Closes the child's standard input and waits for it to end.
  ~windowsChild();

  DWORD pid() const { return info_.dwProcessId; }
  HANDLE process() const { return info_.hProcess; }
  // The child's next line of output, without the line break.
  std::string readLine();
  // Ends the child abruptly, as a crash or a kill would, and waits until it has ended.
  void terminate();

 private:
  PROCESS_INFORMATION info_{};
  HANDLE toChild_ = nullptr;
  HANDLE fromChild_ = nullptr;
};

// `path` quoted for a command line.
std::wstring quotedArg(const std::string& path);

// The child modes, read from the wide command line; returns the exit code, or -1 when this run
// is not a child. Modes: exit; wait; hold-writer-lock DIR; hold-file PATH (open without sharing
// until standard input closes); hold-file-for MS PATH (the same, let go after MS milliseconds);
// game MARKER (writes "<its process id> wine-session" to MARKER and runs until input closes: the
// game of the Wine end-to-end run); trust-ca DER (puts that CA into the current user's root store
// for good: the HTTPS pass of the Wine nchan run); close-window PID (posts WM_CLOSE to the
// daemon's hidden window in process PID); end-session PID (sends it WM_QUERYENDSESSION, then
// WM_ENDSESSION, as a logoff does, printing "query <answer>" and then "ended" once answered).
int childMain(int argc, wchar_t** argv);

}  // namespace ostrune::testing
