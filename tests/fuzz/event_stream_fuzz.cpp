// The event stream's line reader and field handling on arbitrary bytes. The first byte chooses
// how the source hands the rest over (in pieces of one byte and up) and whether its first
// line is stretched to the largest line; the lines must match a plain splitter of the same bytes,
// and the events must not depend on how the bytes arrived.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/event_parser.h"
#include "protocol/line_reader.h"

namespace {

using namespace ostrune;

// A source over `bytes` that gives at most `piece` bytes per read.
lineReader::source sourceOver(std::string_view bytes, size_t piece) {
  return [bytes, piece, pos = size_t{0}](char* buf, size_t n) mutable -> result<size_t> {
    const size_t take = std::min({n, piece, bytes.size() - pos});
    std::copy_n(bytes.data() + pos, take, buf);
    pos += take;
    return take;
  };
}

struct splitLines {
  std::vector<std::string> lines;
  bool tooLong = false;
};

// The line rules written out plainly: LF ends a line and takes a CR right before it; a last line
// without LF is kept with one trailing CR removed; a line whose content and LF exceed the largest
// buffer, or an unterminated last line that fills it, stops everything.
splitLines referenceLines(std::string_view bytes) {
  splitLines out;
  while (!bytes.empty()) {
    const size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
      if (bytes.size() >= lineReader::maxBufferSize) {
        out.tooLong = true;
        return out;
      }
      std::string_view last = bytes;
      if (last.ends_with('\r')) last.remove_suffix(1);
      out.lines.emplace_back(last);
      return out;
    }
    if (lf + 1 > lineReader::maxBufferSize) {
      out.tooLong = true;
      return out;
    }
    std::string_view line = bytes.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.lines.emplace_back(line);
    bytes.remove_prefix(lf + 1);
  }
  return out;
}

using eventList = std::vector<std::pair<std::string, std::string>>;

eventList eventsOf(std::string_view bytes, size_t piece, const errorKind*& stoppedBy) {
  eventList events;
  const error stop = readEventStream(
      sourceOver(bytes, piece),
      [&](const std::string& name, const std::string& data) { events.emplace_back(name, data); });
  stoppedBy = &stop.kind();
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // Now and then the first line is stretched to about the largest line, so that the limit is met
  // on both sides.
  const bool stretch = (mode & 0xf8) == 0xf8;
  if (stretch) bytes.insert(0, lineReader::maxBufferSize - 4 + (mode & 0x07), 'x');
  const size_t piece = stretch ? 4096 * (1 + (mode & 0x07)) : 1 + (mode & 0x3f);

  lineReader reader(sourceOver(bytes, piece));
  std::vector<std::string> lines;
  while (const std::optional<std::string_view> line = reader.next()) lines.emplace_back(*line);
  const splitLines expected = referenceLines(bytes);
  if (lines != expected.lines) __builtin_trap();
  const errorKind& expectedStop =
      expected.tooLong ? lineReader::lineTooLong : lineReader::endOfStream;
  if (reader.stopReason().kind() != expectedStop) __builtin_trap();
  if (reader.next()) __builtin_trap();  // a stopped reader stays stopped

  const errorKind* wholeStop = nullptr;
  const errorKind* pieceStop = nullptr;
  const eventList whole = eventsOf(bytes, bytes.size() + 1, wholeStop);
  const eventList pieces = eventsOf(bytes, piece, pieceStop);
  if (whole != pieces || wholeStop != pieceStop || wholeStop != &expectedStop) __builtin_trap();
  // Every event needs at least one data line and ends at an empty line or the end.
  if (whole.size() > lines.size() + 1) __builtin_trap();
  return 0;
}
