#include "protocol/http_date.h"

#include <array>
#include <span>

namespace ostrune {
namespace {

enum class part {
  literal,
  shortWeekday,
  longWeekday,
  shortMonth,
  dayTwoDigits,    // "02"
  daySpacePadded,  // "_2": one or two digits, a leading space allowed
  twoDigitYear,    // 69..99 are 19xx, the rest 20xx
  fourDigitYear,
  hour,  // one or two digits
  minute,
  second,  // two digits, then an optional fraction
  zone,
};

struct piece {
  part kind;
  std::string_view text = {};  // for literal
};

// Sun, 06 Nov 1994 08:49:37 GMT
constexpr piece imfFixdate[] = {{part::shortWeekday},  {part::literal, ", "},  {part::dayTwoDigits},
                                {part::literal, " "},  {part::shortMonth},     {part::literal, " "},
                                {part::fourDigitYear}, {part::literal, " "},   {part::hour},
                                {part::literal, ":"},  {part::minute},         {part::literal, ":"},
                                {part::second},        {part::literal, " GMT"}};

// Sunday, 06-Nov-94 08:49:37 GMT
constexpr piece rfc850[] = {{part::longWeekday},  {part::literal, ", "}, {part::dayTwoDigits},
                            {part::literal, "-"}, {part::shortMonth},    {part::literal, "-"},
                            {part::twoDigitYear}, {part::literal, " "},  {part::hour},
                            {part::literal, ":"}, {part::minute},        {part::literal, ":"},
                            {part::second},       {part::literal, " "},  {part::zone}};

// Sun Nov  6 08:49:37 1994
constexpr piece asctime[] = {{part::shortWeekday}, {part::literal, " "},   {part::shortMonth},
                             {part::literal, " "}, {part::daySpacePadded}, {part::literal, " "},
                             {part::hour},         {part::literal, ":"},   {part::minute},
                             {part::literal, ":"}, {part::second},         {part::literal, " "},
                             {part::fourDigitYear}};

constexpr std::array<std::string_view, 7> shortDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> longDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> shortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

char asciiFold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The index of the name that `s` starts with, compared without regard to ASCII letter case.
template <size_t N>
std::optional<int> lookupName(std::string_view& s, const std::array<std::string_view, N>& names) {
  for (size_t i = 0; i < N; ++i) {
    const std::string_view name = names[i];
    if (s.size() < name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k) same = asciiFold(s[k]) == asciiFold(name[k]);
    if (same) {
      s.remove_prefix(name.size());
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

// One or two digits; exactly two when `fixed`.
std::optional<int> number(std::string_view& s, bool fixed) {
  if (!isDigit(s, 0)) return std::nullopt;
  if (!isDigit(s, 1)) {
    if (fixed) return std::nullopt;
    const int v = s[0] - '0';
    s.remove_prefix(1);
    return v;
  }
  const int v = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return v;
}

// A whole short text as an integer: an optional sign, then digits (none at all reads as 0).
std::optional<int> smallInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// A literal, where a space matches one or more spaces (and the end of the text).
bool skipLiteral(std::string_view& s, std::string_view lit) {
  while (!lit.empty()) {
    if (lit.front() == ' ') {
      if (!s.empty() && s.front() != ' ') return false;
      while (!lit.empty() && lit.front() == ' ') lit.remove_prefix(1);
      while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
      continue;
    }
    if (s.empty() || s.front() != lit.front()) return false;
    lit.remove_prefix(1);
    s.remove_prefix(1);
  }
  return true;
}

// "+hh" or "-hh" with hh at most 23; the length taken, 0 when there is none.
size_t signedOffsetLength(std::string_view s) {
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return 0;
  size_t i = 1;
  int64_t v = 0;
  while (i < s.size() && isDigit(s, i) && v <= 23) v = v * 10 + (s[i++] - '0');
  if (i == 1 || v > 23) return 0;
  return i;
}

// A zone name: UTC, GMT with an optional hour offset, a signed hour offset, or three to five
// upper-case letters in the shapes that zone abbreviations take. Its offset is not applied.
bool skipZone(std::string_view& s) {
  if (s.starts_with("UTC")) {
    s.remove_prefix(3);
    return true;
  }
  if (s.size() < 3) return false;
  if (s.starts_with("ChST") || s.starts_with("MeST")) {
    s.remove_prefix(4);
    return true;
  }
  if (s.starts_with("GMT")) {
    s.remove_prefix(3);
    s.remove_prefix(signedOffsetLength(s));
    return true;
  }
  if (s[0] == '+' || s[0] == '-') {
    const size_t n = signedOffsetLength(s);
    s.remove_prefix(n);
    return n > 0;
  }
  size_t upper = 0;
  while (upper < 6 && upper < s.size() && s[upper] >= 'A' && s[upper] <= 'Z') ++upper;
  size_t taken = 0;
  if (upper == 3) taken = 3;
  if (upper == 4 && (s[3] == 'T' || s.starts_with("WITA"))) taken = 4;
  if (upper == 5 && s[4] == 'T') taken = 5;
  s.remove_prefix(taken);
  return taken > 0;
}

// Up to nine digits of a fraction after "." or ","; further digits are read and dropped.
int64_t skipFraction(std::string_view& s) {
  if (s.size() < 2 || (s[0] != '.' && s[0] != ',') || !isDigit(s, 1)) return 0;
  size_t n = 1;
  int64_t nanos = 0;
  int scale = 9;
  while (isDigit(s, n)) {
    if (scale > 0) {
      nanos = nanos * 10 + (s[n] - '0');
      --scale;
    }
    ++n;
  }
  while (scale-- > 0) nanos *= 10;
  s.remove_prefix(n);
  return nanos;
}

bool leapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int month, int64_t year) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct fields {
  int64_t year = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int64_t nanos = 0;
};

bool readPart(const piece& p, std::string_view& s, fields& f) {
  switch (p.kind) {
    case part::literal:
      return skipLiteral(s, p.text);
    case part::shortWeekday:
      return lookupName(s, shortDays).has_value();
    case part::longWeekday:
      return lookupName(s, longDays).has_value();
    case part::shortMonth: {
      const auto m = lookupName(s, shortMonths);
      f.month = m.value_or(-1) + 1;
      return m.has_value();
    }
    case part::dayTwoDigits:
    case part::daySpacePadded: {
      if (p.kind == part::daySpacePadded && s.starts_with(' ')) s.remove_prefix(1);
      const auto d = number(s, p.kind == part::dayTwoDigits);
      f.day = d.value_or(0);
      return d.has_value();
    }
    case part::twoDigitYear: {
      if (s.size() < 2) return false;
      const auto y = smallInt(s.substr(0, 2));
      s.remove_prefix(2);
      f.year = y.value_or(0) + (y.value_or(0) >= 69 ? 1900 : 2000);
      return y.has_value();
    }
    case part::fourDigitYear: {
      if (s.size() < 4 || !isDigit(s, 0)) return false;
      const auto y = smallInt(s.substr(0, 4));
      s.remove_prefix(4);
      f.year = y.value_or(0);
      return y.has_value();
    }
    case part::hour: {
      const auto h = number(s, false);
      f.hour = h.value_or(0);
      return h && *h < 24;
    }
    case part::minute: {
      const auto m = number(s, true);
      f.minute = m.value_or(0);
      return m && *m < 60;
    }
    case part::second: {
      const auto sec = number(s, true);
      if (!sec || *sec >= 60) return false;
      f.second = *sec;
      f.nanos = skipFraction(s);
      return true;
    }
    case part::zone:
      return skipZone(s);
  }
  return false;
}

std::optional<httpInstant> parseForm(std::span<const piece> form, std::string_view s) {
  fields f;
  for (const piece& p : form) {
    if (!readPart(p, s, f)) return std::nullopt;
  }
  if (!s.empty() || f.day < 1 || f.day > daysInMonth(f.month, f.year)) return std::nullopt;
  const int64_t seconds =
      daysFromCivil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
  return httpInstant{seconds, f.nanos};
}

}  // namespace

std::optional<httpInstant> parseHTTPDate(std::string_view text) {
  for (const std::span<const piece> form :
       {std::span<const piece>(imfFixdate), std::span<const piece>(rfc850),
        std::span<const piece>(asctime)}) {
    if (auto t = parseForm(form, text)) return t;
  }
  return std::nullopt;
}

}  // namespace ostrune
