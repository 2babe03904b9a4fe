#include "json/json_record.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.h"
#include "json/record_writer.h"

namespace ostrune {
namespace {

using jsonDetail::recordWriter;

// Whether a byte is plain string content: printable ASCII other than the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

#if defined(__SSE2__)
// A bit for each of the 16 bytes at `at` that is not plain string content.
inline unsigned specialBits16(const char* at) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  // Compared as signed bytes, 0x80 and above are negative: below the space, like the controls.
  const __m128i special = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  return static_cast<uint16_t>(_mm_movemask_epi8(special));
}
#endif

// The first byte at or after `p` that is not plain string content, or `end`: sixteen bytes at
// once, where most strings end, then 64 at once for a long one (the Base64 payload), so that it
// costs little more than reading it.
inline const char* skipPlain(const char* p, const char* end) {
#if defined(__SSE2__)
  if (end - p >= 16) {
    if (const unsigned first = specialBits16(p)) return p + std::countr_zero(first);
    p += 16;
    while (end - p >= 64) {
      const uint64_t bits = uint64_t{specialBits16(p)} | uint64_t{specialBits16(p + 16)} << 16 |
                            uint64_t{specialBits16(p + 32)} << 32 |
                            uint64_t{specialBits16(p + 48)} << 48;
      if (bits != 0) return p + std::countr_zero(bits);
      p += 64;
    }
    for (; end - p >= 16; p += 16) {
      if (const unsigned bits = specialBits16(p)) return p + std::countr_zero(bits);
    }
  }
#endif
  while (p < end && kPlain[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// JSON white space: space, tab, line feed, carriage return.
constexpr std::array<bool, 256> kSpace = [] {
  std::array<bool, 256> t{};
  t[' '] = t['\t'] = t['\n'] = t['\r'] = true;
  return t;
}();

// The value of each hexadecimal digit; -1 for every other byte.
constexpr std::array<int8_t, 256> kHexValue = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<int8_t>(i);
  for (int i = 0; i < 6; ++i) t['a' + i] = t['A' + i] = static_cast<int8_t>(10 + i);
  return t;
}();

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One pass over the text: a token at a time, each string decoded only when it holds an escape or
// a byte that is not valid UTF-8 (into one buffer that every such string reuses), a stack of the
// open containers instead of recursion, so any depth of nesting reads.
class parser {
 public:
  parser(std::string_view text, recordWriter& out)
      : begin_(text.data()), end_(text.data() + text.size()), p_(begin_), out_(out) {}

  // False on a syntax error, which syntaxError() then describes.
  // Kept out of line: inlined into its caller, it leaves the token reader out of line instead.
  [[gnu::noinline]] bool run();
  error syntaxError() const {
    return error::make(fmt::format("json: syntax error at byte {}: {}", errorAt_, errorText_));
  }

 private:
  enum class tok {
    end,
    beginObject,
    endObject,
    beginArray,
    endArray,
    colon,
    comma,
    string,
    number,
    trueValue,
    falseValue,
    nullValue
  };
  struct token {
    tok type = tok::end;
    const char* last = nullptr;  // the token's last byte
    std::string_view text;       // a string's content; a number as written
    bool inText = false;         // a string's content is the input's own bytes, not decoded_
    bool integral = false;       // a number without fraction or exponent
  };
  enum class state { value, valueOrClose, keyOrClose, key, after };

  bool lex(token& t);
  // The string at p_ (its opening quote): inline where it is plain, its text the input's own, as
  // most are; else lexString.
  [[gnu::always_inline]] bool lexAnyString(token& t) {
    const char* q = skipPlain(p_ + 1, end_);
    if (q == end_ || *q != '"') return lexString(t);
    t.type = tok::string;
    t.text = std::string_view(p_ + 1, static_cast<size_t>(q - p_ - 1));
    t.inText = true;
    t.last = q;
    p_ = q + 1;
    return true;
  }
  bool lexString(token& t);
  // The member key at p_ (its opening quote), handed to the writer, and the colon after it.
  bool keyAt(token& t);
  bool lexEscape(const char*& p);
  bool lexNumber(token& t);
  bool lexLiteral(token& t, std::string_view word, tok type);
  void number(const token& t);
  bool fail(const char* at, std::string text) {
    errorAt_ = static_cast<size_t>(at - begin_);
    errorText_ = std::move(text);
    return false;
  }
  bool unexpected(const token& t);
  // Hands the member key `key` to the writer and reads the colon after it.
  bool memberKey(const token& key);
  // The colon after a key as a token of its own, where white space comes first. Out of line, so
  // that memberKey stays small for the keys that the colon follows at once.
  [[gnu::noinline]] bool colonToken();
  // After a comma in the innermost container: what may come next, in `s`; in an object, a key
  // that follows at once is read too, `t` holding it.
  bool afterComma(token& t, state& s);
  // Ends the innermost open object or array at `t`.
  void close(const token& t);
  size_t offset(const token& t) const { return static_cast<size_t>(t.last - begin_); }

  const char* begin_;
  const char* end_;
  const char* p_;
  recordWriter& out_;
  std::string decoded_;
  std::string open_;  // '{' or '[' for each open container, innermost last
  size_t errorAt_ = 0;
  std::string errorText_;
};

bool parser::run() {
  token t;
  state s = state::value;
  for (;;) {
    // In most texts a string value follows its colon, and a comma the value before it, right
    // away: neither needs the general token reading.
    if (p_ < end_ && *p_ == '"' && (s == state::value || s == state::valueOrClose)) {
      t.last = p_;
      if (!lexAnyString(t)) return false;
      out_.string(t.text, t.inText);
      s = state::after;
      continue;
    }
    if (p_ < end_ && *p_ == ',' && s == state::after && !open_.empty()) {
      ++p_;
      if (!afterComma(t, s)) return false;
      continue;
    }
    // The same for an object's first key, right after its brace.
    if (p_ < end_ && *p_ == '"' && s == state::keyOrClose) {
      if (!keyAt(t)) return false;
      s = state::value;
      continue;
    }
    if (!lex(t)) return false;
    // An empty array or object closes where its first value or key would stand.
    if ((s == state::valueOrClose && t.type == tok::endArray) ||
        (s == state::keyOrClose && t.type == tok::endObject)) {
      close(t);
      s = state::after;
      continue;
    }
    switch (s) {
      case state::valueOrClose:
      case state::value:
        switch (t.type) {
          case tok::beginObject:
            out_.startObject(offset(t));
            open_.push_back('{');
            s = state::keyOrClose;
            continue;
          case tok::beginArray:
            out_.startArray();
            open_.push_back('[');
            s = state::valueOrClose;
            continue;
          case tok::string:
            out_.string(t.text, t.inText);
            break;
          case tok::number:
            number(t);
            break;
          case tok::trueValue:
          case tok::falseValue:
            out_.boolean();
            break;
          case tok::nullValue:
            out_.null();
            break;
          default:
            return unexpected(t);
        }
        s = state::after;
        continue;
      case state::keyOrClose:
      case state::key:
        if (t.type != tok::string) return unexpected(t);
        if (!memberKey(t)) return false;
        s = state::value;
        continue;
      case state::after:
        if (open_.empty()) return t.type == tok::end || unexpected(t);
        if (t.type == tok::comma) {
          if (!afterComma(t, s)) return false;
          continue;
        }
        if (t.type != (open_.back() == '{' ? tok::endObject : tok::endArray)) return unexpected(t);
        close(t);
        continue;
    }
  }
}

bool parser::afterComma(token& t, state& s) {
  s = open_.back() == '{' ? state::key : state::value;
  // The next key's quote right after the comma, as in most texts, starts it at once.
  if (s == state::key && p_ < end_ && *p_ == '"') {
    if (!keyAt(t)) return false;
    s = state::value;
  }
  return true;
}

bool parser::keyAt(token& t) {
  t.last = p_;
  // The key the writer expects next, where it stands as is between its quotes, is taken
  // without scanning for its end: the scan's result is what each next token waits for.
  const std::string_view likely = out_.likelyKey();
  const size_t n = likely.size();
  if (n > 0 && static_cast<size_t>(end_ - p_) > n + 1 && p_[n + 1] == '"' &&
      sameBytes(std::string_view(p_ + 1, n), likely)) {
    t.type = tok::string;
    t.text = std::string_view(p_ + 1, n);
    t.inText = true;
    t.last = p_ + n + 1;
    p_ += n + 2;
  } else if (!lexAnyString(t)) {
    return false;
  }
  return memberKey(t);
}

bool parser::memberKey(const token& key) {
  out_.key(key.text);
  // A colon right after the key, as in most texts, needs no token of its own.
  if (p_ < end_ && *p_ == ':') {
    ++p_;
    return true;
  }
  return colonToken();
}

bool parser::colonToken() {
  token colon;
  if (!lex(colon)) return false;
  return colon.type == tok::colon || unexpected(colon);
}

void parser::close(const token& t) {
  out_.endContainer(offset(t));
  open_.pop_back();
}

bool parser::unexpected(const token& t) {
  switch (t.type) {
    case tok::end:
      return fail(end_, "unexpected end of text");
    case tok::string:
      return fail(t.last, "unexpected string");
    case tok::number:
      return fail(t.last, "unexpected number");
    case tok::trueValue:
    case tok::falseValue:
    case tok::nullValue:
      return fail(t.last, "unexpected literal");
    default:
      return fail(t.last, fmt::format("unexpected '{}'", *t.last));
  }
}

bool parser::lex(token& t) {
  while (p_ < end_ && kSpace[static_cast<unsigned char>(*p_)]) ++p_;
  if (p_ == end_) {
    t.type = tok::end;
    t.last = end_;
    return true;
  }
  t.last = p_;
  const auto punctuation = [&](tok type) {
    t.type = type;
    ++p_;
    return true;
  };
  switch (*p_) {
    case '{':
      return punctuation(tok::beginObject);
    case '}':
      return punctuation(tok::endObject);
    case '[':
      return punctuation(tok::beginArray);
    case ']':
      return punctuation(tok::endArray);
    case ':':
      return punctuation(tok::colon);
    case ',':
      return punctuation(tok::comma);
    case '"':
      return lexString(t);
    case 't':
      return lexLiteral(t, "true", tok::trueValue);
    case 'f':
      return lexLiteral(t, "false", tok::falseValue);
    case 'n':
      return lexLiteral(t, "null", tok::nullValue);
    default:
      if (*p_ == '-' || isDigit(*p_)) return lexNumber(t);
      return fail(p_, "invalid character");
  }
}

bool parser::lexLiteral(token& t, std::string_view word, tok type) {
  for (const char c : word) {
    if (p_ == end_) return fail(end_, "invalid literal");
    if (*p_ != c) return fail(p_, "invalid literal");
    ++p_;
  }
  t.type = type;
  t.last = p_ - 1;
  return true;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool parser::lexNumber(token& t) {
  const char* start = p_;
  auto digits = [&] {
    if (p_ == end_) return fail(end_, "invalid number");
    if (!isDigit(*p_)) return fail(p_, "invalid number");
    while (p_ < end_ && isDigit(*p_)) ++p_;
    return true;
  };
  if (*p_ == '-') ++p_;
  if (p_ < end_ && *p_ == '0') {
    ++p_;
  } else if (!digits()) {
    return false;
  }
  t.integral = true;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    t.integral = false;
    if (!digits()) return false;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    t.integral = false;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (!digits()) return false;
  }
  t.type = tok::number;
  t.text = std::string_view(start, static_cast<size_t>(p_ - start));
  t.last = p_ - 1;
  return true;
}

void parser::number(const token& t) {
  const char* first = t.text.data();
  const char* last = first + t.text.size();
  if (t.integral) {
    if (*first == '-') {
      int64_t v;
      if (std::from_chars(first, last, v).ec == std::errc()) return out_.integer(v);
    } else {
      uint64_t v;
      if (std::from_chars(first, last, v).ec == std::errc()) {
        if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          return out_.integer(static_cast<int64_t>(v));
        }
        return out_.otherNumber(t.text);
      }
    }
  }
  out_.otherNumber(t.text);
}

bool parser::lexString(token& t) {
  const char* start = ++p_;
  // Most strings are plain ASCII or valid UTF-8 without escapes: their text is the input's.
  for (;;) {
    p_ = skipPlain(p_, end_);
    if (p_ == end_) return fail(end_, "unterminated string");
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      t.type = tok::string;
      t.text = std::string_view(start, static_cast<size_t>(p_ - start));
      t.inText = true;
      t.last = p_++;
      return true;
    }
    if (c == '\\') break;
    if (c < 0x20) return fail(p_, "control character in a string");
    size_t pos = static_cast<size_t>(p_ - begin_);
    decodeRune(std::string_view(begin_, static_cast<size_t>(end_ - begin_)), pos);
    // A valid sequence here is at least two bytes long; a bad byte advances by one.
    if (pos == static_cast<size_t>(p_ - begin_) + 1) break;
    p_ = begin_ + pos;
  }
  // The rest is decoded: escapes resolved, each bad byte and each unpaired surrogate as U+FFFD.
  decoded_.assign(start, p_);
  const std::string_view all(begin_, static_cast<size_t>(end_ - begin_));
  while (p_ < end_) {
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      t.type = tok::string;
      t.text = decoded_;
      t.inText = false;
      t.last = p_++;
      return true;
    }
    if (c == '\\') {
      if (!lexEscape(p_)) return false;
    } else if (c < 0x20) {
      return fail(p_, "control character in a string");
    } else if (c < 0x80) {
      const char* run = skipPlain(p_, end_);
      decoded_.append(p_, run);
      p_ = run;
    } else {
      const size_t at = static_cast<size_t>(p_ - begin_);
      size_t pos = at;
      decodeRune(all, pos);
      if (pos == at + 1) {
        appendRune(decoded_, 0xFFFD);
      } else {
        decoded_.append(p_, pos - at);
      }
      p_ = begin_ + pos;
    }
  }
  return fail(end_, "unterminated string");
}

// The escape at `p` (its backslash), appended to decoded_; `p` moves past it.
bool parser::lexEscape(const char*& p) {
  if (end_ - p < 2) return fail(end_, "unterminated string");
  const char e = p[1];
  const char* simple = std::strchr("\"\\/bfnrt", e);
  if (e != '\0' && simple) {
    static constexpr std::string_view kMeaning = "\"\\/\b\f\n\r\t";
    decoded_.push_back(kMeaning[static_cast<size_t>(simple - "\"\\/bfnrt")]);
    p += 2;
    return true;
  }
  if (e != 'u') return fail(p + 1, "invalid escape in a string");
  // The code unit of "\uXXXX" at `at`, or -1 (with the byte that broke it in `bad`).
  auto unitAt = [&](const char* at, const char*& bad) {
    int unit = 0;
    for (const char* h = at + 2; h < at + 6; ++h) {
      if (h >= end_) {
        bad = end_;
        return -1;
      }
      const int v = kHexValue[static_cast<unsigned char>(*h)];
      if (v < 0) {
        bad = h;
        return -1;
      }
      unit = unit * 16 + v;
    }
    return unit;
  };
  const char* bad = nullptr;
  const int unit = unitAt(p, bad);
  if (unit < 0)
    return fail(bad, bad == end_ ? "unterminated string" : "invalid escape in a string");
  p += 6;
  if (isHighSurrogate(unit) && end_ - p >= 2 && p[0] == '\\' && p[1] == 'u') {
    const char* ignored = nullptr;
    const int low = unitAt(p, ignored);
    if (isLowSurrogate(low)) {
      appendRune(decoded_, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      p += 6;
      return true;
    }
  }
  appendRune(decoded_, isHighSurrogate(unit) || isLowSurrogate(unit) ? 0xFFFD : unit);
  return true;
}

}  // namespace

jsonReadOutcome readJSONInto(std::string_view text, void* record, const jsonShape& shape,
                             const std::shared_ptr<const void>& owner) {
  recordWriter reader(record, shape, text.size(), owner);
  parser p(text, reader);
  if (!p.run()) return {p.syntaxError(), false};
  return {reader.typeError(), true};
}

}  // namespace ostrune
