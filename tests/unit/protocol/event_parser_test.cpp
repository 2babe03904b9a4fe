#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "protocol/event_parser.h"

namespace ostrune {
namespace {

using events = std::vector<std::pair<std::string, std::string>>;

// A stream held in memory, handed out `chunk` bytes at a time, that ends with `end` (the end of
// the stream when empty).
lineReader::source memorySource(std::string bytes, size_t chunk, error end = {}) {
  return [bytes = std::move(bytes), chunk, end, pos = size_t{0}](
             char* buf, size_t n) mutable -> result<size_t> {
    if (pos == bytes.size()) {
      if (end) return fail(end);
      return 0;
    }
    const size_t take = std::min({n, chunk, bytes.size() - pos});
    std::copy_n(bytes.data() + pos, take, buf);
    pos += take;
    return take;
  };
}

struct streamRun {
  events got;
  error stop;
};

streamRun run(std::string bytes, size_t chunk = 4096, error end = {}) {
  streamRun r;
  r.stop = readEventStream(
      memorySource(std::move(bytes), chunk, std::move(end)),
      [&r](const std::string& name, const std::string& data) { r.got.emplace_back(name, data); });
  return r;
}

struct streamCase {
  const char* what;
  std::string stream;
  events want;
};

TEST(EventStream, ReadsTheFieldsItKnowsAndIgnoresTheRest) {
  const std::vector<streamCase> cases = {
      {"data lines joined with LF", "data: a\ndata: b\n\n", {{"message", "a\nb"}}},
      {"named event, then the name is back to message",
       "event: manifest_updated\ndata: x\n\ndata: y\n\n",
       {{"manifest_updated", "x"}, {"message", "y"}}},
      {"event without data is dropped, name and all",
       "event: manifest\n\ndata: z\n\n",
       {{"message", "z"}}},
      {"values trimmed, CR LF line ends", "data:   x  \r\n\r\n", {{"message", "x"}}},
      {"comment", ": keep-alive\n\n", {}},
      {"empty data value counts", "data:\n\n", {{"message", ""}}},
      {"field name without colon", "data\n\n", {}},
      {"empty event name stays empty", "event:\ndata: x\n\n", {{"", "x"}}},
      {"last line without LF", "data: x", {{"message", "x"}}},
      {"second empty line dispatches nothing", "data: x\n\n\n", {{"message", "x"}}},
      {"empty stream", "", {}},
      {"two CRs before LF both go", "data: a\r\r\n\n", {{"message", "a"}}},
      {"lone CR is content", "data: a\rb\n\n", {{"message", "a\rb"}}},
      {"last line loses one CR", "data: a\r", {{"message", "a"}}},
      {"last line with two CRs loses both", "data: a\r\r", {{"message", "a"}}},
      {"field names are case-sensitive",
       "Event: manifest\nDATA: y\ndata: x\n\n",
       {{"message", "x"}}},
      {"other fields ignored", "id: 7\nretry: 100\ndata: x\n\n", {{"message", "x"}}},
      {"Unicode white space trimmed from the name",
       "event: \xc2\xa0manifest\xe3\x80\x80\ndata: x\n\n",
       {{"manifest", "x"}}},
      {"Unicode white space trimmed from data",
       "data:\t\xc2\x85x\xc2\xa0 \n\n",
       {{"message", "x"}}},
      {"unfinished event dispatched at the end", "event: manifest\ndata: x\n", {{"manifest", "x"}}},
      {"inner white space kept", "data: a  b\n\n", {{"message", "a  b"}}},
  };
  for (const streamCase& c : cases) {
    for (const size_t chunk : {size_t{1}, size_t{3}, size_t{4096}}) {
      const streamRun r = run(c.stream, chunk);
      EXPECT_EQ(r.got, c.want) << c.what << ", chunks of " << chunk;
      EXPECT_TRUE(r.stop.is(lineReader::endOfStream)) << c.what;
      EXPECT_EQ(r.stop.message(), "EOF") << c.what;
    }
  }
}

TEST(EventStream, ReadErrorEndsTheStreamAfterAFinalDispatch) {
  const error broken = error::make("connection reset");
  const streamRun r = run("data: x\n\ndata: y\ndata: partial", 5, broken);
  EXPECT_EQ(r.got, (events{{"message", "x"}, {"message", "y\npartial"}}));
  EXPECT_EQ(r.stop.message(), "connection reset");
}

struct lengthCase {
  const char* what;
  size_t contentBytes;  // of the long line, "data: " included
  std::string lineEnd;
  bool fits;
};

TEST(EventStream, LinesUpTo256KiBFitAndLongerOnesStopTheReader) {
  const size_t max = lineReader::maxBufferSize;
  const std::vector<lengthCase> cases = {
      {"content and LF fill the largest buffer", max - 1, "\n", true},
      {"content and LF one byte over", max, "\n", false},
      {"content, CR and LF fill the largest buffer", max - 2, "\r\n", true},
      {"content, CR and LF one byte over", max - 1, "\r\n", false},
      {"unterminated last line one byte under", max - 1, "", true},
      {"unterminated last line of the full size", max, "", false},
  };
  for (const lengthCase& c : cases) {
    const std::string longLine = "data: " + std::string(c.contentBytes - 6, 'a');
    const std::string stream = "data: first\n\ndata: open\n" + longLine + c.lineEnd +
                               (c.lineEnd.empty() ? "" : "\ndata: after\n\n");
    const streamRun r = run(stream, 1000);
    if (c.fits) {
      ASSERT_EQ(r.got.size(), 2u + !c.lineEnd.empty()) << c.what;
      EXPECT_EQ(r.got[1].second, "open\n" + std::string(c.contentBytes - 6, 'a')) << c.what;
      EXPECT_TRUE(r.stop.is(lineReader::endOfStream)) << c.what;
    } else {
      // The event under way is still dispatched; nothing after the long line is read.
      EXPECT_EQ(r.got, (events{{"message", "first"}, {"message", "open"}})) << c.what;
      EXPECT_TRUE(r.stop.is(lineReader::lineTooLong)) << c.what;
    }
  }
}

struct dataBoundCase {
  const char* what;
  size_t lines;      // data lines of the long event
  size_t lineBytes;  // value bytes of each; the event holds lines * lineBytes + lines - 1
  bool fits;
};

TEST(EventStream, OneEventHoldsAtMost1MiBOfDataAndAnEventOverItIsDroppedAndStopsTheReader) {
  const size_t max = eventParser::maxEventData;
  const size_t line = 1000;
  const size_t full = (max + 1) / (line + 1);  // lines that fit with their separators
  const std::vector<dataBoundCase> cases = {
      {"many lines up to the bound, separators counted", full, line, true},
      {"many lines one byte over the bound", full, line + 1, false},
      {"the line that crosses the bound", full + 1, line, false},
  };
  for (const dataBoundCase& c : cases) {
    std::string stream = "data: first\n\n";
    for (size_t i = 0; i < c.lines; ++i) stream += "data: " + std::string(c.lineBytes, 'a') + "\n";
    stream += "\ndata: after\n\n";
    const size_t eventBytes = c.lines * c.lineBytes + c.lines - 1;
    const streamRun r = run(stream, 65536);
    if (c.fits) {
      ASSERT_LE(eventBytes, max) << c.what;
      ASSERT_EQ(r.got.size(), 3u) << c.what;
      EXPECT_EQ(r.got[1].second.size(), eventBytes) << c.what;
      EXPECT_TRUE(r.stop.is(lineReader::endOfStream)) << c.what;
    } else {
      // The long event never reaches the callback, and nothing after it is read.
      EXPECT_EQ(r.got, (events{{"message", "first"}})) << c.what;
      EXPECT_TRUE(r.stop.is(lineReader::lineTooLong)) << c.what;
    }
  }
}

TEST(EventStream, UnendedEventStopsTheReaderSoonAfterTheBound) {
  // Data lines without an empty line: the reader must stop by itself soon after the bound. The
  // source ends after 8 MiB so that a reader without the bound fails here instead of growing.
  const std::string line = "data: " + std::string(4090, 'z') + "\n";
  const size_t total = 8 << 20;
  size_t delivered = 0;
  std::vector<std::string> names;
  const error stop = readEventStream(
      [&](char* buf, size_t n) -> result<size_t> {
        const size_t at = delivered % line.size();
        const size_t take = std::min({n, line.size() - at, total - delivered});
        std::copy_n(line.data() + at, take, buf);
        delivered += take;
        return take;
      },
      [&](const std::string& name, const std::string&) { names.push_back(name); });
  EXPECT_TRUE(stop.is(lineReader::lineTooLong)) << stop.message();
  EXPECT_TRUE(names.empty());
  EXPECT_LT(delivered, eventParser::maxEventData + 2 * lineReader::maxBufferSize);
}

TEST(EventStream, BufferStartsAt4KiBAndStopsReadingWhen256KiBHoldNoLineEnd) {
  std::vector<size_t> asked;
  size_t delivered = 0;
  auto inner = memorySource("data: " + std::string(300000, 'x') + "\n", 1 << 20);
  lineReader reader([&](char* buf, size_t n) {
    asked.push_back(n);
    auto got = inner(buf, n);
    delivered += got.value_or(0);
    return got;
  });
  EXPECT_FALSE(reader.next());
  EXPECT_TRUE(reader.stopReason().is(lineReader::lineTooLong));
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), 4096u);
  EXPECT_EQ(delivered, 262144u);
}

}  // namespace
}  // namespace ostrune
