// Lines of a byte stream, read through one buffer that grows from 4 KiB to 256 KiB. A line ends
// at LF, and a CR right before the LF goes with it; a CR anywhere else is content. A line that
// does not fit the largest buffer stops the reader, and the rest of the stream is not read.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ostrune {

class lineReader {
 public:
  // Reads up to `n` bytes into `buf`; 0 means the stream ended.
  using source = std::function<result<size_t>(char* buf, size_t n)>;

  // The kinds of the reader's own stops.
  static const errorKind endOfStream;  // the stream ended cleanly ("EOF")
  static const errorKind lineTooLong;  // a line did not fit the largest buffer

  static constexpr size_t initialBufferSize = 4096;
  static constexpr size_t maxBufferSize = 262144;

  explicit lineReader(source src);

  // The next line without its line end; nullopt once the reader has stopped. A last line without
  // LF is delivered when the source stops (one trailing CR removed). The view lasts until the next
  // call.
  std::optional<std::string_view> next();

  // Why the reader stopped: kind endOfStream ("EOF"), kind lineTooLong, or the source's error.
  const error& stopReason() const { return stopReason_; }

 private:
  // Makes room at the end of the buffer; false when a line fills the largest buffer.
  bool makeRoom();

  source src_;
  std::vector<char> buf_;
  size_t start_ = 0;  // first byte not yet delivered
  size_t end_ = 0;    // end of the bytes read
  bool sourceDone_ = false;
  bool stopped_ = false;
  error stopReason_;
};

inline const errorKind lineReader::endOfStream{"end of stream"};
inline const errorKind lineReader::lineTooLong{"line too long"};

}  // namespace ostrune
