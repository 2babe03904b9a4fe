#include "protocol/line_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ostrune {
namespace {

std::string_view dropCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

lineReader::lineReader(source src) : src_(std::move(src)), buf_(initialBufferSize) {}

std::optional<std::string_view> lineReader::next() {
  while (!stopped_) {
    const std::string_view pending(buf_.data() + start_, end_ - start_);
    if (const size_t lf = pending.find('\n'); lf != std::string_view::npos) {
      start_ += lf + 1;
      return dropCR(pending.substr(0, lf));
    }
    if (sourceDone_) {
      stopped_ = true;
      start_ = end_;
      if (!pending.empty()) return dropCR(pending);
      break;
    }
    if (!makeRoom()) {
      stopped_ = true;
      stopReason_ = error::make("event stream line too long", lineReader::lineTooLong);
      break;
    }
    const auto n = src_(buf_.data() + end_, buf_.size() - end_);
    if (!n) {
      sourceDone_ = true;
      stopReason_ = n.error();
    } else if (*n == 0) {
      sourceDone_ = true;
      stopReason_ = error::make("EOF", lineReader::endOfStream);
    } else {
      end_ += *n;
    }
  }
  return std::nullopt;
}

bool lineReader::makeRoom() {
  // Move the unfinished line to the front when the buffer is full or mostly delivered.
  if (start_ > 0 && (end_ == buf_.size() || start_ > buf_.size() / 2)) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ < buf_.size()) return true;
  if (buf_.size() >= maxBufferSize) return false;
  buf_.resize(std::min(buf_.size() * 2, maxBufferSize));
  return true;
}

}  // namespace ostrune
