// The hidden window: a top-level window (a message-only one is not sent the end-session messages)
// that is never shown, on a thread that runs its message loop.
#include "platform/stop_request.h"

#include <windows.h>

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

struct stopListener::state {
  std::function<void(std::string_view)> onStop;
  ownedHandle stopped;  // set when the listener ends, so that the stop is done
  ownedHandle ready;    // set once the window exists or could not be made
  HWND window = nullptr;
  error startError;
  std::thread loop;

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

  void run() {
    const HINSTANCE self = GetModuleHandleW(nullptr);
    const std::wstring className = *toWide(kStopWindowClass);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = self;
    wc.lpszClassName = className.c_str();
    // One class for the process; a later listener finds it registered.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      startError = windowsError("RegisterClassExW", GetLastError());
      SetEvent(ready.get());
      return;
    }
    window = CreateWindowExW(0, className.c_str(), L"ostrune-updater", WS_OVERLAPPED, 0, 0, 0, 0,
                             nullptr, nullptr, self, this);
    if (!window) {
      startError = windowsError("CreateWindowExW", GetLastError());
      SetEvent(ready.get());
      return;
    }
    SetEvent(ready.get());
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
};

stopListener::stopListener(std::unique_ptr<state> s) : state_(std::move(s)) {}

stopListener::~stopListener() {
  SetEvent(state_->stopped.get());
  PostMessageW(state_->window, kEndListening, 0, 0);
  state_->loop.join();
}

result<std::unique_ptr<stopListener>> stopListener::start(
    std::function<void(std::string_view)> onStop) {
  auto s = std::make_unique<state>();
  s->onStop = std::move(onStop);
  for (ownedHandle* event : {&s->stopped, &s->ready}) {
    *event = ownedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event->valid()) return fail(windowsError("CreateEventW", GetLastError()));
  }
  state* raw = s.get();
  s->loop = std::thread([raw] { raw->run(); });
  WaitForSingleObject(s->ready.get(), INFINITE);
  if (s->startError) {
    const error e = s->startError;
    s->loop.join();
    return fail(e);
  }
  return std::make_unique<stopListener>(std::move(s));
}

}  // namespace ostrune
