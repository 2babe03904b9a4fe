#include "support.h"

#include <wincrypt.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/path.h"
#include "platform/platform.h"
#include "platform/win32_text.h"

namespace ostrune::wintest {
namespace {

std::filesystem::path nativePath(const std::string& utf8) { return *toWide(utf8); }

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

}  // namespace

tempDir::tempDir() {
  static std::atomic<int> counter{0};
  wchar_t base[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0) throw std::runtime_error("GetTempPathW failed");
  const std::string name = fmt::format("ostrune-test-{}-{}", GetCurrentProcessId(), counter++);
  path_ = joinPath({fromWide(std::wstring_view(base, n)), name});
  makeDirectories(path_);
}

tempDir::~tempDir() {
  std::error_code ec;
  std::filesystem::remove_all(nativePath(path_), ec);
}

void makeDirectories(const std::string& path) {
  std::filesystem::create_directories(nativePath(path));
}

bool fileExists(const std::string& path) {
  return GetFileAttributesW(toWide(path)->c_str()) != INVALID_FILE_ATTRIBUTES;
}

nlohmann::json conformance(std::string_view name) {
  const char* dir = std::getenv("OSTRUNE_CONFORMANCE_DIR");
  if (!dir) throw std::runtime_error("OSTRUNE_CONFORMANCE_DIR is not set");
  const std::string path = std::string(dir) + "\\" + std::string(name);
  std::ifstream in(nativePath(path));
  if (!in) throw std::runtime_error("cannot open reference vectors " + path);
  return nlohmann::json::parse(in);
}

std::string caseBytes(const nlohmann::json& c, const std::string& key) {
  if (!c.contains(key + "_b64")) return c.at(key).get<std::string>();
  const std::string text = c.at(key + "_b64").get<std::string>();
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            nullptr, &size, nullptr, nullptr)) {
    throw std::runtime_error("bad base64 in test data");
  }
  std::string bytes(size, '\0');
  CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                       reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr, nullptr);
  bytes.resize(size);
  return bytes;
}

childProcess::childProcess(const std::wstring& args) {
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

  std::wstring command = L"\"" + *toWide(*executablePath()) + L"\" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childIn;
  startup.hStdOutput = childOut;
  startup.hStdError = childOut;
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &info_);
  CloseHandle(childIn);
  CloseHandle(childOut);
  if (!started) throw std::runtime_error("CreateProcessW failed");
}

childProcess::~childProcess() {
  CloseHandle(toChild_);
  WaitForSingleObject(info_.hProcess, INFINITE);
  CloseHandle(fromChild_);
  CloseHandle(info_.hThread);
  CloseHandle(info_.hProcess);
}

std::string childProcess::readLine() {
  std::string line;
  char c = 0;
  DWORD n = 0;
  while (ReadFile(fromChild_, &c, 1, &n, nullptr) && n == 1 && c != '\n') {
    if (c != '\r') line.push_back(c);
  }
  return line;
}

void childProcess::terminate() {
  TerminateProcess(info_.hProcess, 9);
  WaitForSingleObject(info_.hProcess, INFINITE);
}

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
  const std::string path = fromWide(argv[2]);
  if (mode == L"hold-writer-lock") {
    singleInstance lock = acquireSingleInstance(path);
    say(lock.err ? "failed " + lock.err.message() : lock.busy ? "busy" : "obtained");
    waitForEndOfInput();
    lock.release();
    return 0;
  }
  if (mode == L"hold-file") {
    // An unrelated program: the file open without sharing, no mutex.
    HANDLE h = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    say(h == INVALID_HANDLE_VALUE ? "failed" : "held");
    waitForEndOfInput();
    CloseHandle(h);
    return 0;
  }
  return -1;
}

}  // namespace ostrune::wintest
