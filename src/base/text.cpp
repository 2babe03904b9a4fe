#include "base/text.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace ostrune {
namespace {

constexpr std::pair<char32_t, char32_t> kLower[] = {
#include "base/unicode_lower_table.inc"
};

constexpr std::pair<char32_t, char32_t> kUpper[] = {
#include "base/unicode_upper_table.inc"
};

template <size_t N>
char32_t mapped(const std::pair<char32_t, char32_t> (&table)[N], char32_t r) {
  const auto* end = std::end(table);
  const auto* it = std::lower_bound(std::begin(table), end, r,
                                    [](const auto& p, char32_t v) { return p.first < v; });
  return (it != end && it->first == r) ? it->second : r;
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// Each code point of `s` through `map`; invalid bytes become U+FFFD.
static std::string mapRunes(std::string_view s, char32_t (*map)(char32_t)) {
  std::string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) appendRune(out, map(decodeRune(s, pos)));
  return out;
}

char32_t decodeRune(std::string_view s, size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len;
  char32_t r;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  if (pos + len > s.size()) {
    ++pos;
    return kReplacement;
  }
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += len;
  return r;
}

void appendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacement;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool isSpace(char32_t r) {
  switch (r) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t next = start;
    if (!isSpace(decodeRune(s, next))) break;
    start = next;
  }
  s.remove_prefix(start);
  // Walk forward remembering the end of the last non-space rune; UTF-8 is not decodable backwards
  // without care, and these texts are short.
  size_t end = 0;
  for (size_t pos = 0; pos < s.size();) {
    if (!isSpace(decodeRune(s, pos))) end = pos;
  }
  return s.substr(0, end);
}

bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t fieldStart = std::string_view::npos;
  for (size_t pos = 0; pos < s.size();) {
    const size_t runeStart = pos;
    const bool space = isSpace(decodeRune(s, pos));
    if (space && fieldStart != std::string_view::npos) {
      out.push_back(s.substr(fieldStart, runeStart - fieldStart));
      fieldStart = std::string_view::npos;
    } else if (!space && fieldStart == std::string_view::npos) {
      fieldStart = runeStart;
    }
  }
  if (fieldStart != std::string_view::npos) out.push_back(s.substr(fieldStart));
  return out;
}

std::string compact(std::string_view text, size_t n) {
  std::string out;
  for (const std::string_view piece : fields(text)) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  if (out.size() <= n) return out;
  out.resize(n);
  return out + "...";
}

char32_t toLowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  return mapped(kLower, r);
}

std::string toLower(std::string_view s) { return mapRunes(s, toLowerRune); }

char32_t toUpperRune(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  return mapped(kUpper, r);
}

std::string toUpper(std::string_view s) { return mapRunes(s, toUpperRune); }

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool endsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

parsedInt parseInt64(std::string_view s) {
  parsedInt out;
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return out;
  // Accumulate as a negative number so that the minimum value fits.
  // Like the common library parser, an overflow is reported as soon as it is seen.
  int64_t v = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return out;
    const int d = c - '0';
    if (v < (kMin + d) / 10) {
      out.err = parseIntError::range;
      return out;
    }
    v = v * 10 - d;
  }
  if (!negative && v == kMin) {
    out.err = parseIntError::range;
    return out;
  }
  out.value = negative ? v : -v;
  return out;
}

}  // namespace ostrune
