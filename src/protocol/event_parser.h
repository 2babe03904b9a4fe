// The subset of the server-sent events format that the pack server's stream uses: "event:" and
// "data:" fields (exact case, values trimmed of Unicode white space), ":" comments, and the empty
// line that ends an event. Every other line is ignored. The data of one event is bounded, so a
// server that never ends its event cannot make the reader hold more than that.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/line_reader.h"

namespace ostrune {

using eventCallback = std::function<void(const std::string& eventName, const std::string& data)>;

class eventParser {
 public:
  // Most bytes of data, LF separators included, that one event may collect.
  static constexpr size_t maxEventData = 1 << 20;

  explicit eventParser(eventCallback onEvent);

  // One line as the line reader delivers it. A data line that takes the event over
  // maxEventData drops the whole event (it never reaches the callback) and gives an error of
  // kind lineTooLong; the caller stops reading then.
  error handleLine(std::string_view line);
  // Hands the collected event to the callback when it has data lines, then starts a new event.
  void dispatchEvent();

 private:
  eventCallback onEvent_;
  std::string eventName_ = "message";
  std::string data_;  // the data lines joined with LF; cleared between events, storage kept
  bool hasData_ = false;
};

// Reads events from `src` until it stops, runs a final dispatch, and returns why it stopped: kind
// endOfStream ("EOF") at the end of the stream, otherwise the reader's or the parser's error.
error readEventStream(lineReader::source src, const eventCallback& onEvent);

}  // namespace ostrune
