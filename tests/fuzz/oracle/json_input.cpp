#include "json_input.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/text.h"

namespace ostrune::oracle {
namespace {

constexpr std::string_view kReplacementUTF8 = "\xEF\xBF\xBD";
constexpr std::string_view kReplacementEscape = "\\ufffd";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at `pos`, or -1.
int escapedUnit(std::string_view s, size_t pos) {
  if (pos + 6 > s.size() || s[pos] != '\\' || s[pos + 1] != 'u') return -1;
  int unit = 0;
  for (size_t i = pos + 2; i < pos + 6; ++i) {
    const int h = hexValue(s[i]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// Bytes in a row from `pos` that are plain string content.
size_t plainRun(std::string_view s, size_t pos) {
  const size_t start = pos;
  // Printable ASCII other than the quote and the backslash.
  while (pos < s.size() && s[pos] >= 0x20 && s[pos] != '"' && s[pos] != '\\') ++pos;
  return pos - start;
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJSONNumber(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    const size_t start = i;
    while (i < t.size() && isDigit(t[i])) ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

bool overflowsDouble(std::string_view token) {
  // Only an exponent or a very long literal can leave the range of a double.
  if (token.size() < 300 && token.find_first_of("eE") == std::string_view::npos) return false;
  const std::string copy(token);
  return !std::isfinite(std::strtod(copy.c_str(), nullptr));
}

}  // namespace

preparedJSON::preparedJSON(std::string_view raw) : raw_(raw), text_(raw) {
  // Room for every literal the text can hold; untouched pages cost nothing.
  literals_.reserve(raw_.size() / 3);
  // The parser skips a leading byte order mark; a JSON text may not start with one.
  if (raw_.starts_with("\xEF\xBB\xBF")) {
    refusedAt_ = 0;
    refusal_ = "byte order mark before the value";
    return;
  }
  size_t pos = 0;
  while (pos < raw_.size()) {
    const char c = raw_[pos];
    if (c == '"') {
      pos = scanString(pos + 1);
    } else if (c == '-' || isDigit(c)) {
      pos = scanNumber(pos);
    } else if (c == '\0') {
      // The parser takes NUL for the end of the input.
      refusedAt_ = pos;
      refusal_ = "NUL character outside a string";
      return;
    } else {
      ++pos;
    }
  }
  if (copying_) {
    copyUpTo(raw_.size());
    text_ = copy_;
  }
}

std::optional<std::string_view> preparedJSON::literal(size_t index) const {
  if (index >= literals_.size() || literals_[index].data() == nullptr) return std::nullopt;
  return literals_[index];
}

size_t preparedJSON::rawOffset(size_t offset) const {
  // Walks the changes in text order; only an error message needs this, so nothing is kept for it.
  ptrdiff_t shift = 0;  // offset in text() minus offset in raw_, before the next change
  size_t literal = 0;
  size_t grown = 0;
  for (;;) {
    while (literal < literals_.size() && literals_[literal].data() == nullptr) ++literal;
    const size_t keptAt = literal < literals_.size()
                              ? static_cast<size_t>(literals_[literal].data() - raw_.data())
                              : std::string_view::npos;
    const size_t grownAt = grown < grownAt_.size() ? grownAt_[grown] : std::string_view::npos;
    const size_t at = std::min(keptAt, grownAt);
    if (at == std::string_view::npos ||
        static_cast<ptrdiff_t>(offset) < static_cast<ptrdiff_t>(at) + shift) {
      break;
    }
    if (at == keptAt) {
      shift -= static_cast<ptrdiff_t>(literals_[literal++].size());
    } else {
      if (static_cast<ptrdiff_t>(offset) < static_cast<ptrdiff_t>(at) + shift + 3) return at;
      shift += 2;
      ++grown;
    }
  }
  return static_cast<size_t>(static_cast<ptrdiff_t>(offset) - shift);
}

void preparedJSON::copyUpTo(size_t rawPos) {
  if (!copying_) {
    copying_ = true;
    copy_.reserve(raw_.size() / 2);
  }
  copy_.append(raw_.substr(copiedTo_, rawPos - copiedTo_));
  copiedTo_ = rawPos;
}

void preparedJSON::replace(size_t rawPos, size_t rawLen, std::string_view with) {
  copyUpTo(rawPos);
  copy_.append(with);
  copiedTo_ = rawPos + rawLen;
}

// From just after the opening quote to just after the closing one (or the end).
size_t preparedJSON::scanString(size_t pos) {
  const size_t start = pos;
  while (pos < raw_.size()) {
    pos += plainRun(raw_, pos);
    if (pos >= raw_.size()) break;
    const auto c = static_cast<unsigned char>(raw_[pos]);
    if (c == '"') {
      if (pos > start) {
        literals_.push_back(raw_.substr(start, pos - start));
        replace(start, pos - start, "");
      } else {
        literals_.emplace_back();
      }
      return pos + 1;
    }
    if (c == '\\' || c < 0x20) break;
    if (c < 0x80) {
      ++pos;
      continue;
    }
    size_t next = pos;
    decodeRune(raw_, next);
    // A valid sequence here is at least two bytes long; a bad byte advances by one.
    if (next == pos + 1) break;
    pos = next;
  }
  literals_.emplace_back();
  return repairString(pos);
}

// The rest of a string that the parser reads itself, with bad bytes and lone surrogates replaced.
size_t preparedJSON::repairString(size_t pos) {
  while (pos < raw_.size()) {
    const auto c = static_cast<unsigned char>(raw_[pos]);
    if (c == '"') return pos + 1;
    if (c == '\\') {
      pos = scanEscape(pos);
    } else if (c < 0x80) {
      ++pos;
    } else {
      size_t next = pos;
      decodeRune(raw_, next);
      if (next == pos + 1) {
        grownAt_.push_back(pos);
        replace(pos, 1, kReplacementUTF8);
      }
      pos = next;
    }
  }
  return pos;
}

size_t preparedJSON::scanEscape(size_t pos) {
  const int unit = escapedUnit(raw_, pos);
  if (unit < 0) return std::min(pos + 2, raw_.size());
  if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(raw_, pos + 6))) return pos + 12;
  if (isHighSurrogate(unit) || isLowSurrogate(unit)) replace(pos, 6, kReplacementEscape);
  return pos + 6;
}

size_t preparedJSON::scanNumber(size_t pos) {
  size_t end = pos;
  while (end < raw_.size() && (isDigit(raw_[end]) || std::string_view("+-.eE").find(raw_[end]) !=
                                                         std::string_view::npos)) {
    ++end;
  }
  const std::string_view token = raw_.substr(pos, end - pos);
  // Such a number is refused by the parser; what matters here is only that it is a number with
  // an exponent, which no integer field takes. "0e000…" of the same length keeps that.
  if (isJSONNumber(token) && overflowsDouble(token)) {
    replace(pos, token.size(), "0e" + std::string(token.size() - 2, '0'));
  }
  return end;
}

}  // namespace ostrune::oracle
