// The part of the record reader that stores what a JSON parser reports: which field a value goes
// to, what a null or a value of the wrong kind does, and the text of the first type error. Only
// for the reader itself (json_record.cpp) and the tests' former reader; inline, because it runs
// once for every token of a manifest.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "json/json_record.h"

namespace ostrune::jsonDetail {

using kind = jsonShape::kind;
using field = jsonShape::field;

inline bool isASCIILetter(char32_t r) { return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z'); }

// Whether `name` (ASCII) equals `key` under simple case folding. Besides the ASCII letters only
// U+212A KELVIN SIGN and U+017F LATIN SMALL LETTER LONG S fold onto ASCII letters.
inline bool foldEquals(std::string_view key, std::string_view name) {
  size_t pos = 0;
  for (const char c : name) {
    if (pos >= key.size()) return false;
    const char32_t r = decodeRune(key, pos);
    const char32_t lower = static_cast<char32_t>(c | 0x20);
    const bool same = r == static_cast<char32_t>(c) ||
                      (isASCIILetter(r) && isASCIILetter(c) && (r | 0x20) == lower) ||
                      (r == 0x212A && lower == 'k') || (r == 0x017F && lower == 's');
    if (!same) return false;
  }
  return pos == key.size();
}

// Out of line: key() finds the field it expects first, and inline this search, run for the rest,
// would make every key's call save and restore registers for it.
[[gnu::noinline]] inline const field* findField(const jsonShape& shape, std::string_view key) {
  for (const field& f : shape.fields) {
    if (sameBytes(f.key, key)) return &f;
  }
  for (const field& f : shape.fields) {
    if (foldEquals(key, f.key)) return &f;
  }
  return nullptr;
}

// The type a field of this kind reads into, as a type error names it.
inline std::string_view kindName(kind k) {
  return k == kind::integer ? "int64" : k == kind::list ? "array" : "string";
}

// Stores each value in its field as a parser reports it, in text order: the rules of
// json_record.h that do not depend on the syntax.
class recordWriter {
 public:
  // `textSize`, the length of the text, lets a list make room for all its elements once its
  // first one is read (positions are then byte offsets in the text); 0 leaves lists to grow.
  // `owner` keeps the text alive for the sharedText members that refer to it.
  recordWriter(void* root, const jsonShape& shape, size_t textSize = 0,
               std::shared_ptr<const void> owner = {})
      : root_(root), rootShape_(shape), textSize_(textSize), owner_(std::move(owner)) {}

  const error& typeError() const { return typeError_; }

  // A null member empties its field, also one that an earlier member of the same key filled.
  void null() {
    const target t = next();
    if (t.f) {
      void* member = t.f->member(t.record);
      switch (t.f->type) {
        case kind::text:
          static_cast<std::string*>(member)->clear();
          break;
        case kind::textView:
          *static_cast<sharedText*>(member) = {};
          break;
        case kind::integer:
          *static_cast<int64_t*>(member) = 0;
          break;
        case kind::list:
          t.f->clear(member);
          break;
      }
    }
    if (t.element) t.element->append(t.list);
  }
  void boolean() { mismatch("bool", next()); }
  void integer(int64_t v) {
    const target t = next();
    if (t.f && t.f->type == kind::integer) {
      *static_cast<int64_t*>(t.f->member(t.record)) = v;
      return;
    }
    if (!t.skip) integerMismatch(v, t);
  }
  // A number that is not a signed 64-bit integer, as written. Rare: out of line.
  [[gnu::noinline]] void otherNumber(std::string_view literal) {
    const target t = next();
    if (!t.skip) mismatch(fmt::format("number {}", literal), t);
  }
  // `inText`: `v` lies in the text being read (not in a buffer of the parser's own).
  void string(std::string_view v, bool inText = false) {
    const target t = next();
    // Inline only for a manifest entry's texts, views that their record keeps alive: the other
    // cases, out of line, would make every call save and restore registers for them.
    if (inText && t.f && t.f->type == kind::textView && keptByRecord(t)) {
      *static_cast<sharedText*>(t.f->member(t.record)) = sharedText::within(v, {});
      return;
    }
    storeString(v, inText, t);
  }

  void startObject(size_t at = 0) {
    const target t = next();
    if (t.skip) return skipContainer();
    if (t.root) {
      frames_.push_back({root_, &rootShape_, nullptr, nullptr, nullptr, at});
    } else if (t.element) {
      frames_.push_back(
          {t.element->append(t.list), t.element->element.get(), nullptr, nullptr, t.element, at});
    } else {
      mismatch("object", t);
      skipContainer();
    }
  }
  // The key the next member most likely has, the field after the last one found, when its
  // bytes stand in a JSON text as they are (no escape, no quote); else empty.
  std::string_view likelyKey() const {
    if (skipDepth_ > 0 || frames_.empty()) return {};
    const frame& top = frames_.back();
    if (top.list) return {};
    const std::vector<field>& fields = top.shape->fields;
    const field* next = top.pending ? top.pending + 1 : fields.data();
    if (next == fields.data() + fields.size() || !next->plainKey) return {};
    return next->key;
  }
  void key(std::string_view k) {
    if (skipDepth_ > 0) return;
    frame& top = frames_.back();
    // Members mostly come in the order of the description: the field after the last one found
    // is tried first. A shape's keys are distinct, so an exact match there is the exact match.
    const std::vector<field>& fields = top.shape->fields;
    const field* next = top.pending ? top.pending + 1 : fields.data();
    top.pending = next < fields.data() + fields.size() && sameBytes(next->key, k)
                      ? next
                      : findField(*top.shape, k);
  }
  void startArray() {
    const target t = next();
    if (t.skip) return skipContainer();
    if (t.f && t.f->type == kind::list) {
      void* list = t.f->member(t.record);
      t.f->clear(list);
      frames_.push_back({nullptr, nullptr, list, nullptr, t.f, 0});
      return;
    }
    mismatch("array", t);
    skipContainer();
  }
  void endContainer(size_t at = 0) {
    if (skipDepth_ > 0) {
      --skipDepth_;
      return;
    }
    const frame done = frames_.back();
    frames_.pop_back();
    // The first element of a list: as many more as would fit in the rest of the text if they
    // were as long, so that a manifest's list is not copied at each doubling. Once per list.
    if (done.via && !done.list && at < textSize_ && frames_.back().list && !frames_.back().sized) {
      frames_.back().sized = true;
      const size_t rest = textSize_ - at;
      done.via->reserve(frames_.back().list, rest / (at - done.startAt + 1), rest);
    }
  }

 private:
  // An object being read into a record (`record` set), or an array into a list (`list` set).
  struct frame {
    void* record;
    const jsonShape* shape;
    void* list;
    const field* pending;  // the field of the member being read; null for an unknown key
    const field* via;      // the list field this frame belongs to, for messages
    size_t startAt;        // where an element's object starts
    bool sized = false;    // a list that has made room for its elements
  };
  // Where the next value goes: skipped, the root record, a field of a record, or a new element.
  struct target {
    bool skip = false;
    bool root = false;
    const field* f = nullptr;
    void* record = nullptr;
    const jsonShape* shape = nullptr;  // the record's
    const field* element = nullptr;    // the list field whose element this is
    void* list = nullptr;
  };

  target next() const {
    if (skipDepth_ > 0) return {.skip = true};
    if (frames_.empty()) return {.root = true};
    const frame& top = frames_.back();
    if (top.list) return {.element = top.via, .list = top.list};
    if (!top.pending) return {.skip = true};
    return {.f = top.pending, .record = top.record, .shape = top.shape};
  }

  // The texts that string() does not store inline.
  [[gnu::noinline]] void storeString(std::string_view v, bool inText, const target& t) {
    if (t.f && t.f->type == kind::text) {
      static_cast<std::string*>(t.f->member(t.record))->assign(v);
      return;
    }
    if (t.f && t.f->type == kind::textView) {
      auto* member = static_cast<sharedText*>(t.f->member(t.record));
      if (!inText) {
        *member = sharedText(v);
      } else if (keptByRecord(t)) {
        *member = sharedText::within(v, {});
      } else {
        *member = sharedText::within(v, owner_);
      }
      return;
    }
    mismatch("string", t);
  }

  // Records the first value that does not fit where it stands; the reading goes on. Out of
  // line, so that the rare message does not weigh on the call for every value that fits.
  [[gnu::noinline, gnu::cold]] void mismatch(std::string_view what, const target& t) {
    if (t.skip) return;
    if (t.element) t.element->append(t.list);  // the element stays, empty
    if (typeError_) return;
    if (t.root) {
      typeError_ = error::make(fmt::format("json: cannot read {} into an object", what));
    } else if (t.element) {
      typeError_ = error::make(
          fmt::format("json: cannot read {} into an element of \"{}\"", what, path(t.element)));
    } else {
      typeError_ = error::make(fmt::format("json: cannot read {} into field \"{}\" of type {}",
                                           what, path(t.f), kindName(t.f->type)));
    }
  }

  [[gnu::noinline, gnu::cold]] void integerMismatch(int64_t v, const target& t) {
    mismatch(fmt::format("number {}", v), t);
  }

  // "mods.size": the keys of the lists being read, then the field's key.
  std::string path(const field* f) const {
    std::string out;
    for (const frame& fr : frames_) {
      if (fr.list) out.append(fr.via->key).push_back('.');
    }
    if (f->type == kind::list && !frames_.empty() && frames_.back().list) {
      out.pop_back();  // an element of the innermost list: its key is already there
    } else {
      out.append(f->key);
    }
    return out;
  }

  void skipContainer() { ++skipDepth_; }

  // Whether the record at `t` keeps the text alive for its texts, made to where it can: a record
  // that keeps another text alive (read into before) keeps it, and its new texts own theirs.
  bool keptByRecord(const target& t) const {
    if (!t.shape->textOwner) return false;
    auto* kept = static_cast<std::shared_ptr<const void>*>(
        static_cast<void*>(static_cast<char*>(t.record) + *t.shape->textOwner));
    if (!*kept) *kept = owner_;
    return *kept == owner_;
  }

  void* root_;
  const jsonShape& rootShape_;
  size_t textSize_;
  std::shared_ptr<const void> owner_;
  std::vector<frame> frames_;
  size_t skipDepth_ = 0;  // containers open inside a value that is not stored
  error typeError_;
};

}  // namespace ostrune::jsonDetail
