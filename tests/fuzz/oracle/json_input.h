// Prepares a JSON text for the strict parser so that it reads the way the program's files are
// meant to be read: invalid UTF-8 inside strings becomes U+FFFD (one per bad byte), an unpaired
// surrogate escape becomes U+FFFD, a number too large for a double still counts as a number, and
// what the parser would wrongly let through (a byte order mark, a NUL after the value) is refused.
//
// The parser also goes through every string byte by byte, which makes it slow on the long Base64
// payload and the thousands of names and digests of a manifest. A string literal that needs no
// decoding (no escape, no control character, valid UTF-8) therefore leaves the text as "" and is
// kept aside: the parser reports string literals in text order, so the reader takes the n-th one
// it is told about from literal(n).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrune::oracle {

class preparedJSON {
 public:
  explicit preparedJSON(std::string_view raw);
  preparedJSON(const preparedJSON&) = delete;
  preparedJSON& operator=(const preparedJSON&) = delete;

  // The text for the parser: `raw` itself when nothing needed a change.
  std::string_view text() const { return text_; }
  // The offset in `raw` of a byte that makes the text invalid JSON whatever follows, if any.
  std::optional<size_t> refusedAt() const { return refusedAt_; }
  // What that byte is.
  std::string_view refusal() const { return refusal_; }
  // The content of the `index`-th string literal of the text (keys included, counted from 0) when
  // it stands as "" in text(); empty when the parser reads that literal itself.
  std::optional<std::string_view> literal(size_t index) const;
  // The offset in `raw` that corresponds to `offset` in text().
  size_t rawOffset(size_t offset) const;

 private:
  void copyUpTo(size_t rawPos);
  void replace(size_t rawPos, size_t rawLen, std::string_view with);
  size_t scanString(size_t pos);
  size_t repairString(size_t pos);
  size_t scanEscape(size_t pos);
  size_t scanNumber(size_t pos);

  std::string_view raw_;
  std::string_view text_;
  std::string copy_;
  bool copying_ = false;
  size_t copiedTo_ = 0;                     // bytes of raw_ already in copy_
  std::vector<std::string_view> literals_;  // data() is null for a literal left to the parser
  std::vector<size_t> grownAt_;  // offsets in raw_ of the bad bytes that became three-byte U+FFFD
  std::optional<size_t> refusedAt_;
  std::string_view refusal_;
};

}  // namespace ostrune::oracle
