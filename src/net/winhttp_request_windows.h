// One WinHTTP request as the client drives it: the state that the caller and WinHTTP's callback
// share, the callback itself, and the parts of an address that WinHTTP asks for.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrune {

struct internetCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using internetHandle = std::unique_ptr<void, internetCloser>;

// Body bytes fetched in one read, at most.
inline constexpr DWORD readBufferSize = 64 * 1024;

// What the caller and WinHTTP's callback share for one request. The callback frees it when the
// request handle closes, which may be after the caller gave up on the request.
class requestState {
 public:
  using clock = std::chrono::steady_clock;
  struct outcome {
    DWORD value = 0;  // bytes available or read
    DWORD error = 0;  // a WinHTTP or Winsock code; 0 for success
  };
  enum class ending { completed, interrupted, deadline };

  void begin();
  void complete(outcome o);
  void interrupt();
  // Waits for the step under way; `deadline` empty waits without a bound.
  ending wait(std::optional<clock::time_point> deadline, outcome& o);

  // Written only by WinHTTP while a read is under way, so it must outlive an abandoned request.
  char buffer[readBufferSize];
  std::atomic<DWORD> secureFlags = 0;

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool done_ = false;
  bool interrupted_ = false;
  outcome out_;
};

// The status callback of every request handle; its context is the request's requestState.
void CALLBACK onRequestStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                              DWORD length);

// The parts of an http or https address that WinHTTP asks for.
struct requestTarget {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query, without a fragment
  bool secure = false;
};
result<requestTarget> crackTarget(std::string_view url);

}  // namespace ostrune
