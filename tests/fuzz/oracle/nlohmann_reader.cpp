#include "nlohmann_reader.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "json/record_writer.h"
#include "json_input.h"

namespace ostrune::oracle {
namespace {

// "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..." keeps
// only the part after the position, which is given as a byte offset instead.
std::string parserDetail(std::string_view what) {
  if (const size_t end = what.find("] "); what.starts_with("[") && end != what.npos) {
    what.remove_prefix(end + 2);
  }
  if (what.starts_with("parse error")) {
    if (const size_t colon = what.find(": "); colon != what.npos) what.remove_prefix(colon + 2);
  }
  return std::string(what);
}

// The SAX handler: hands each event to the record writer, string literals that the preparing
// pass kept aside taken from it.
class saxReader {
 public:
  saxReader(jsonDetail::recordWriter& out, const preparedJSON& input) : out_(out), input_(input) {}

  const error& syntaxError() const { return syntaxError_; }

  bool null() {
    out_.null();
    return true;
  }
  bool boolean(bool) {
    out_.boolean();
    return true;
  }
  bool number_integer(int64_t v) {
    out_.integer(v);
    return true;
  }
  bool number_unsigned(uint64_t v) {
    if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      out_.integer(static_cast<int64_t>(v));
    } else {
      out_.otherNumber(fmt::format("{}", v));
    }
    return true;
  }
  bool number_float(double, const std::string& literal) {
    out_.otherNumber(literal);
    return true;
  }
  bool string(std::string& v) {
    const std::optional<std::string_view> kept = input_.literal(literals_++);
    out_.string(kept ? *kept : std::string_view(v));
    return true;
  }
  bool binary(nlohmann::json::binary_t&) { return true; }  // JSON text carries none
  bool start_object(size_t) {
    out_.startObject();
    return true;
  }
  bool key(std::string& k) {
    const std::optional<std::string_view> kept = input_.literal(literals_++);
    out_.key(kept ? *kept : std::string_view(k));
    return true;
  }
  bool end_object() {
    out_.endContainer();
    return true;
  }
  bool start_array(size_t) {
    out_.startArray();
    return true;
  }
  bool end_array() {
    out_.endContainer();
    return true;
  }
  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // The parser counts the offending byte as read.
    const size_t offset = input_.rawOffset(position > 0 ? position - 1 : 0);
    syntaxError_ = error::make(
        fmt::format("json: syntax error at byte {}: {}", offset, parserDetail(ex.what())));
    return false;
  }

 private:
  jsonDetail::recordWriter& out_;
  const preparedJSON& input_;
  size_t literals_ = 0;  // string literals (keys included) reported so far
  error syntaxError_;
};

}  // namespace

jsonReadOutcome readJSONIntoWithNlohmann(std::string_view text, void* record,
                                         const jsonShape& shape) {
  const preparedJSON input(text);
  if (const auto at = input.refusedAt()) {
    return {error::make(fmt::format("json: syntax error at byte {}: {}", *at, input.refusal())),
            false};
  }
  jsonDetail::recordWriter writer(record, shape);
  saxReader reader(writer, input);
  const std::string_view prepared = input.text();
  if (!nlohmann::json::sax_parse(prepared.data(), prepared.data() + prepared.size(), &reader)) {
    return {reader.syntaxError(), false};
  }
  return {writer.typeError(), true};
}

}  // namespace ostrune::oracle
