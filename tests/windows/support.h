// Helpers of the Windows tests: temporary directories, the reference vectors, this program run
// again as a child process.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrune::wintest {

// A fresh directory under the user's temporary directory, removed with its contents at the end.
class tempDir {
 public:
  tempDir();
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;
  ~tempDir();
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "\\" + std::string(name); }

 private:
  std::string path_;
};

void makeDirectories(const std::string& path);
bool fileExists(const std::string& path);

// The parsed vector file `name` from the directory in OSTRUNE_CONFORMANCE_DIR.
nlohmann::json conformance(std::string_view name);
// The exact bytes of member `key` of a vector case: `key`_b64 when present, else `key`.
std::string caseBytes(const nlohmann::json& c, const std::string& key);

// This test program started again with `args` (see childMain). Its standard input and output are
// pipes to the test; closing standard input tells it to end.
class childProcess {
 public:
  explicit childProcess(const std::wstring& args);
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;
  // Closes the child's standard input and waits for it to end.
  ~childProcess();

  DWORD pid() const { return info_.dwProcessId; }
  HANDLE process() const { return info_.hProcess; }
  // The child's first line of output, without the line break.
  std::string readLine();
  // Ends the child abruptly, as a crash or a kill would, and waits until it has ended.
  void terminate();

 private:
  PROCESS_INFORMATION info_{};
  HANDLE toChild_ = nullptr;
  HANDLE fromChild_ = nullptr;
};

// The command-line modes of the child; returns the exit code, or -1 for no child mode.
int childMain(int argc, wchar_t** argv);

}  // namespace ostrune::wintest
