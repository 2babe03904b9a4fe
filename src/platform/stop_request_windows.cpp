// The hidden window: a top-level window (a message-only one is not sent the end-session messages)
// that is never shown, on a thread that runs its message loop.
#include "platform/stop_request.h"

#include <windows.h>

#include <mutex>
#include <thread>

#include "base/owned_handle_windows.h"
#include "base/system_error.h"
#include "base/win32_text_windows.h"

namespace ostrune {
namespace {

// Sent by the listener's end to its own window: destroy it and end the loop.
constexpr UINT kEndListening = WM_APP + 1;

// How long the answer to WM_ENDSESSION waits for the stop: past the bounded wait for a pass under
// way, and short of the time after which the system ends a program that does not answer.
constexpr DWORD kEndSessionWaitMs = 10000;

}  // namespace

// Shared by the listener and its thread, which may outlive it while the window is being made.
struct stopListener::state {
  std::function<void(std::string_view)> onStop;
  std::function<void(const error&)> onFailure;
  ownedHandle stopped;  // set when the listener ends, so that the stop is done
  std::thread loop;
  std::mutex mu;
  HWND window = nullptr;  // guarded by mu
  bool ended = false;     // guarded by mu: the listener is gone, and nobody is told anything

  static LRESULT CALLBACK windowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* s = reinterpret_cast<state*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (!s) return DefWindowProcW(h, msg, wp, lp);
    switch (msg) {
      case WM_QUERYENDSESSION:
        return TRUE;  // the session may end; the stop comes with WM_ENDSESSION
      case WM_ENDSESSION:
        // FALSE: the end of the session was called off, and the program goes on.
        if (wp) {
          s->onStop("WM_ENDSESSION");
          WaitForSingleObject(s->stopped.get(), kEndSessionWaitMs);
        }
        return 0;
      case WM_CLOSE:
        s->onStop("WM_CLOSE");
        return 0;  // not destroyed here: the window lives as long as the listener
      case kEndListening:
        DestroyWindow(h);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(h, msg, wp, lp);
    }
  }

  void failed(std::string_view call) {
    // Some systems fail the call without saying why (Wine without a display leaves the last
    // error at 0): the text then says what is known instead of "Success".
    const DWORD code = GetLastError();
    const error e =
        code != 0 ? windowsError(std::string(call), code)
                  : error::make(fmt::format("{} failed without a reason; no desktop to make the "
                                            "window on (a session without a display?)",
                                            call));
    std::lock_guard lock(mu);
    if (!ended) onFailure(e);
  }

  void run() {
    const HINSTANCE self = GetModuleHandleW(nullptr);
    const std::wstring className = *toWide(kStopWindowClass);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = self;
    wc.lpszClassName = className.c_str();
    // One class for the process; a later listener finds it registered.
    SetLastError(0);
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      failed("RegisterClassExW");
      return;
    }
    SetLastError(0);
    const HWND made = CreateWindowExW(0, className.c_str(), L"ostrune-updater", WS_OVERLAPPED, 0, 0,
                                      0, 0, nullptr, nullptr, self, this);
    if (!made) {
      failed("CreateWindowExW");
      return;
    }
    {
      std::lock_guard lock(mu);
      if (ended) {
        DestroyWindow(made);
        return;
      }
      window = made;
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
};

stopListener::stopListener(std::shared_ptr<state> s) : state_(std::move(s)) {}

// Waits for the window's thread only when the window exists: one still being made is destroyed
// by its thread as soon as it is, and a thread that failed has nothing left to do.
stopListener::~stopListener() {
  SetEvent(state_->stopped.get());
  HWND window = nullptr;
  {
    std::lock_guard lock(state_->mu);
    state_->ended = true;
    window = state_->window;
  }
  if (!state_->loop.joinable()) return;
  if (window) {
    PostMessageW(window, kEndListening, 0, 0);
    state_->loop.join();
  } else {
    state_->loop.detach();
  }
}

std::unique_ptr<stopListener> stopListener::start(std::function<void(std::string_view)> onStop,
                                                  std::function<void(const error&)> onFailure) {
  auto s = std::make_shared<state>();
  s->onStop = std::move(onStop);
  s->onFailure = std::move(onFailure);
  s->stopped = ownedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!s->stopped.valid()) {
    s->onFailure(windowsError("CreateEventW", GetLastError()));
    return std::make_unique<stopListener>(std::move(s));
  }
  s->loop = std::thread([s] { s->run(); });
  return std::make_unique<stopListener>(std::move(s));
}

}  // namespace ostrune
