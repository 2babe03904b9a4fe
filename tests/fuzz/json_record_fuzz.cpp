// The record reader against the reader it replaced (nlohmann/json's SAX parser behind its
// preparing pass, kept in oracle/): the first byte picks a record, the rest is the text. Both read
// into records filled beforehand, so that a field the text leaves alone is seen too; they must
// agree on the outcome, on every value, on the message of a type error and on the byte a syntax
// error names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/json_record.h"
#include "oracle/nlohmann_reader.h"
#include "signed/manifest_json.h"

namespace {

using namespace ostrune;
using nlohmann::json;

struct leaf {
  std::string Name;
  int64_t Size = 0;
};
struct branch {
  int64_t Weight = 0;
  std::vector<leaf> Leaves;
};
struct tree {
  std::string Title;
  std::vector<branch> Branches;
};

const jsonRecord<tree>& treeFields() {
  static const jsonRecord<tree> fields = [] {
    const jsonRecord<leaf> l =
        jsonRecord<leaf>().text("name", &leaf::Name).integer("size", &leaf::Size);
    const jsonRecord<branch> b =
        jsonRecord<branch>().integer("weight", &branch::Weight).list("leaves", &branch::Leaves, l);
    return jsonRecord<tree>().text("title", &tree::Title).list("branches", &tree::Branches, b);
  }();
  return fields;
}

template <class Text>
json values(const basicEnvelope<Text>& e) {
  return {e.Algorithm, e.KeyID, std::string_view(e.Payload), e.Signature};
}
json values(const manifestMod& m) { return {m.ID, m.File, m.URL, m.Size, m.SHA256, m.Version}; }
json values(const manifest& m) {
  json mods = json::array();
  for (const manifestMod& mod : m.Mods) mods.push_back(values(mod));
  return {m.Version, m.Project, m.Protocol, m.Minecraft, m.Forge, m.Revision, mods};
}
json values(const tree& t) {
  json branches = json::array();
  for (const branch& b : t.Branches) {
    json leaves = json::array();
    for (const leaf& l : b.Leaves) leaves.push_back({l.Name, l.Size});
    branches.push_back({b.Weight, leaves});
  }
  return {t.Title, branches};
}

template <class Text>
basicEnvelope<Text> filled(const basicEnvelope<Text>*) {
  return {"alg", "id", "cGF5", "c2ln"};
}
manifest filled(const manifest*) {
  manifest m{"v", "p", 7, "mc", "forge", 9, {}, ""};
  m.Mods.push_back({"i", "f", "u", 1, "s", 2});
  return m;
}
tree filled(const tree*) { return {"t", {{3, {{"n", 4}}}}}; }

// "json: syntax error at byte N: ..." -> N.
std::string_view syntaxOffset(std::string_view message) {
  constexpr std::string_view prefix = "json: syntax error at byte ";
  if (!message.starts_with(prefix)) __builtin_trap();
  message.remove_prefix(prefix.size());
  return message.substr(0, message.find(':'));
}

template <class T>
void compare(std::string_view text, const jsonRecord<T>& fields) {
  T ours = filled(static_cast<const T*>(nullptr));
  T theirs = ours;
  const jsonReadOutcome a = readJSONInto(text, &ours, fields.shape());
  const jsonReadOutcome b = oracle::readJSONIntoWithNlohmann(text, &theirs, fields.shape());
  if (a.stored != b.stored || a.err.ok() != b.err.ok()) __builtin_trap();
  if (!a.stored) {
    // The old pass refused a NUL or a byte order mark wherever it stood, before the parser saw
    // any earlier fault, and the old parser stopped at a number too large for a double that a
    // fault right after it kept from the pass; only there may the offsets differ.
    if (text.find('\0') == std::string_view::npos && !text.starts_with("\xEF") &&
        b.err.message().find("number overflow") == std::string::npos &&
        syntaxOffset(a.err.message()) != syntaxOffset(b.err.message())) {
      __builtin_trap();
    }
    return;
  }
  if (values(ours) != values(theirs)) __builtin_trap();
  // The old pass read a number too large for a double as "0e000…", and named it so.
  if (!a.err.ok() && b.err.message().find("number 0e0") == std::string::npos &&
      a.err.message() != b.err.message()) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      // The verifier's envelope, whose payload refers to the text, reads as the copying one.
      compare(text, envelopeFields());
      compare(text, envelopeViewFields());
      break;
    case 1:
      compare(text, manifestFields());
      break;
    default:
      compare(text, treeFields());
      break;
  }
  return 0;
}
