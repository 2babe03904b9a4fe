// Requests from outside that the program stop, as each system makes them: SIGTERM, SIGINT and
// SIGHUP on Linux; on Windows the end of the session (logoff, shutdown) and WM_CLOSE. A program of
// the GUI subsystem receives those only through a window, so the listener there keeps a hidden
// top-level window of its own (never shown) with its own message loop on a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace ostrune {

// The class name of that window on Windows, by which another program can find it.
inline constexpr std::string_view kStopWindowClass = "OstruneBackgroundUpdaterStop";

class stopListener {
 public:
  // Starts listening, without waiting for anything: a start must never wait for this optional
  // listener. `onStop` runs on a thread of the listener with the request's name ("SIGTERM",
  // "SIGINT", "SIGHUP", "WM_CLOSE", "WM_ENDSESSION"), once for each request; it must return
  // quickly, and its owner then stops and ends the listener. When the listener cannot be set up,
  // `onFailure` runs once with the reason (on Windows on the listener's thread, and never once
  // the listener has ended), and the program goes on without it.
  static std::unique_ptr<stopListener> start(std::function<void(std::string_view)> onStop,
                                             std::function<void(const error&)> onFailure);

  // Stops listening (on Linux the signals take their earlier actions again). The system may end
  // the process as soon as the answer to WM_ENDSESSION is given, so that answer waits for this
  // (up to a bound): end the listener only once the stop is done.
  ~stopListener();

  stopListener(const stopListener&) = delete;
  stopListener& operator=(const stopListener&) = delete;

  struct state;
  explicit stopListener(std::shared_ptr<state> s);

 private:
  std::shared_ptr<state> state_;
};

}  // namespace ostrune
