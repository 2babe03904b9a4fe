#include "protocol/event_parser.h"

#include <utility>

#include "base/text.h"

namespace ostrune {

eventParser::eventParser(eventCallback onEvent) : onEvent_(std::move(onEvent)) {}

error eventParser::handleLine(std::string_view line) {
  // The reader has removed a CR before the LF; one more goes here.
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.empty()) {
    dispatchEvent();
  } else if (line.front() == ':') {
    // comment
  } else if (line.starts_with("event:")) {
    eventName_ = trimSpace(line.substr(6));
  } else if (line.starts_with("data:")) {
    const std::string_view value = trimSpace(line.substr(5));
    if (data_.size() + hasData_ + value.size() > maxEventData) {
      data_.clear();
      hasData_ = false;
      return error::make("event stream event too large", lineReader::lineTooLong);
    }
    if (hasData_) data_ += '\n';
    data_ += value;
    hasData_ = true;
  }
  return {};
}

void eventParser::dispatchEvent() {
  if (hasData_) {
    onEvent_(eventName_, data_);
    data_.clear();
    hasData_ = false;
  }
  eventName_ = "message";
}

error readEventStream(lineReader::source src, const eventCallback& onEvent) {
  lineReader reader(std::move(src));
  eventParser parser(onEvent);
  while (const auto line = reader.next()) {
    if (error e = parser.handleLine(*line)) return e;
  }
  parser.dispatchEvent();
  return reader.stopReason();
}

}  // namespace ostrune
