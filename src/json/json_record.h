// Reading a JSON text into a fixed record: the reader of the signed envelope, the manifest and
// the launch description.
//
// A record is described once by its fields, each a JSON key, a kind and the member it fills:
//
//   struct launchConfig { int64_t Version = 0; std::string GameDir; };
//   const jsonRecord<launchConfig> launchFields = jsonRecord<launchConfig>()
//       .integer("version", &launchConfig::Version)
//       .text("gameDir", &launchConfig::GameDir);
//
//   launchConfig config;
//   if (error e = readJSON(text, config, launchFields)) { /* undecodable */ }
//
// Kinds: text (a JSON string), integer (a JSON number without fraction or exponent that fits in
// signed 64 bits) and list (a JSON array of records described by another jsonRecord). A text
// member may be a sharedText instead of a std::string: it reads exactly as a text, but refers to
// the read text itself where the string stands in it as is, kept alive by the owner given to
// readJSON, so that neither a long value (the envelope's payload) nor thousands of short ones (a
// manifest's entries) are copied.
//
// How a text is read:
// - It must be one JSON value with nothing but JSON white space (space, tab, CR, LF) around it.
//   Otherwise the read is a syntax error, naming the byte at which the text stopped being JSON,
//   and `record` is left exactly as it was. Nesting may go to any depth.
// - The value must be an object (or null, which reads as nothing). Keys are matched to the field
//   keys without regard to letter case, an exact match preferred; the simple case folds of U+212A
//   KELVIN SIGN (k) and U+017F LATIN SMALL LETTER LONG S (s) count as those letters. Members with
//   other keys are skipped whatever they hold. A member that occurs twice takes its last value; a
//   repeated list starts afresh.
// - A null member empties its field (empty text, zero, empty list), whatever an earlier member of
//   the same key stored; a missing member leaves its field as it is.
// - A member whose value does not fit its field (a string for an integer, a number with fraction
//   or exponent or outside signed 64 bits, an object where a list is expected, ...) makes the read
//   fail with the first such error, but the reading goes on: every other member is still stored.
//   A list element that is not an object (nor null) stays in the list as an empty record.
// - Invalid UTF-8 inside a string reads as U+FFFD for each bad byte, and an unpaired surrogate
//   escape as U+FFFD; neither is an error.
//
// A description may be used from any number of threads at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "json/shared_text.h"

namespace ostrune {

// The record description with the record's type taken out, as the reader walks it.
struct jsonShape {
  enum class kind { text, textView, integer, list };
  struct field {
    std::string key;
    // Whether the key's bytes are printable ASCII without a quote or a backslash: then it
    // stands in a JSON text exactly as it is, which lets the reader compare it there.
    bool plainKey = false;
    kind type = kind::text;
    // Where the member lies in a record: std::string, sharedText, int64_t or the list. An offset
    // and plain function pointers, not type-erased callables, since the reader takes a member's
    // address for every value of a manifest.
    size_t offset = 0;
    void* member(void* record) const { return static_cast<char*>(record) + offset; }
    const void* member(const void* record) const {
      return static_cast<const char*>(record) + offset;
    }
    // Lists: the elements' description, and how to empty the list, append an empty element and
    // make room for `more` elements, at most as many as take up `bytes` bytes.
    std::shared_ptr<const jsonShape> element;
    void (*clear)(void* list) = nullptr;
    void* (*append)(void* list) = nullptr;
    void (*reserve)(void* list, size_t more, size_t bytes) = nullptr;
    // Lists, for writing a record out: the number of elements and the address of one.
    size_t (*count)(const void* list) = nullptr;
    const void* (*at)(const void* list, size_t i) = nullptr;
  };
  std::vector<field> fields;
  // Where the record keeps the read text alive for all its sharedText members at once (a
  // std::shared_ptr<const void>), if it does: then those members are views without an owner of
  // their own, and a record costs one owner copy, not one per text.
  std::optional<size_t> textOwner;
};

template <class T>
class jsonRecord {
 public:
  jsonRecord& text(std::string_view key, std::string T::*member) {
    return add(key, jsonShape::kind::text, member);
  }
  jsonRecord& text(std::string_view key, sharedText T::*member) {
    return add(key, jsonShape::kind::textView, member);
  }
  jsonRecord& integer(std::string_view key, int64_t T::*member) {
    return add(key, jsonShape::kind::integer, member);
  }
  template <class E>
  jsonRecord& list(std::string_view key, std::vector<E> T::*member, const jsonRecord<E>& element) {
    add(key, jsonShape::kind::list, member);
    jsonShape::field& f = shape_.fields.back();
    f.element = std::make_shared<const jsonShape>(element.shape());
    f.clear = [](void* list) { static_cast<std::vector<E>*>(list)->clear(); };
    f.append = [](void* list) -> void* {
      // A copy of an empty element, not a value-initialized one: GCC clears an object of more
      // than 64 bytes with `rep stos`, whose start-up took a tenth of a manifest's reading,
      // where a copy is plain moves.
      static const E empty{};
      return &static_cast<std::vector<E>*>(list)->emplace_back(empty);
    };
    f.reserve = [](void* list, size_t more, size_t bytes) {
      auto* v = static_cast<std::vector<E>*>(list);
      v->reserve(v->size() + std::min(more, bytes / sizeof(E)));
    };
    f.count = [](const void* list) { return static_cast<const std::vector<E>*>(list)->size(); };
    f.at = [](const void* list, size_t i) -> const void* {
      return &(*static_cast<const std::vector<E>*>(list))[i];
    };
    return *this;
  }

  // The texts of a record that refer to the read text are kept alive by `member`, set once for
  // the record; a copy of the record stays valid on its own, a copy of one such text does not.
  jsonRecord& textsKeptBy(std::shared_ptr<const void> T::*member) {
    shape_.textOwner = offsetOf(member);
    return *this;
  }

  const jsonShape& shape() const { return shape_; }

 private:
  template <class M>
  jsonRecord& add(std::string_view key, jsonShape::kind type, M T::*member) {
    jsonShape::field f;
    f.key = std::string(key);
    f.plainKey = std::ranges::all_of(
        key, [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
    f.type = type;
    f.offset = offsetOf(member);
    shape_.fields.push_back(std::move(f));
    return *this;
  }
  // The same for every record of the type: measured once, on a record made for the purpose.
  template <class M>
  static size_t offsetOf(M T::*member) {
    const T probe{};
    return static_cast<size_t>(reinterpret_cast<const char*>(&(probe.*member)) -
                               reinterpret_cast<const char*>(&probe));
  }

  jsonShape shape_;
};

struct jsonReadOutcome {
  error err;            // empty when the whole text fitted the record
  bool stored = false;  // false for a syntax error: nothing was written
};
// Reads `text` into the record at `record`, described by `shape`. Prefer readJSON.
jsonReadOutcome readJSONInto(std::string_view text, void* record, const jsonShape& shape,
                             const std::shared_ptr<const void>& owner = {});

// Reads `text` into `record` by `fields` as described at the top of this file. The sharedText
// members that refer to `text` keep `owner` alive; without one, `text` must outlive them.
template <class T>
error readJSON(std::string_view text, T& record, const jsonRecord<T>& fields,
               const std::shared_ptr<const void>& owner = {}) {
  T staged = record;
  jsonReadOutcome outcome = readJSONInto(text, &staged, fields.shape(), owner);
  if (outcome.stored) record = std::move(staged);
  return outcome.err;
}

}  // namespace ostrune
