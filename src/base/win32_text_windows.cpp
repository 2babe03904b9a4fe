#include "base/win32_text_windows.h"

#include "base/long_path.h"
#include "base/path.h"
#include "base/system_error.h"
#include "base/text.h"

namespace ostrune {
namespace {

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

constexpr char32_t kReplacement = 0xFFFD;

error invalidName() { return error::system("invalid argument", ERROR_INVALID_PARAMETER, false); }
error notUTF8() { return windowsError({}, ERROR_NO_UNICODE_TRANSLATION); }

}  // namespace

result<std::wstring> toWide(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail(invalidName());
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n == 0) return fail(windowsError({}, GetLastError()));
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n);
  return wide;
}

std::string fromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::string fromWideName(std::wstring_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const char32_t u = static_cast<char16_t>(name[i]);
    if (isHighSurrogate(u) && i + 1 < name.size() &&
        isLowSurrogate(static_cast<char16_t>(name[i + 1]))) {
      appendRune(out, 0x10000 + ((u - 0xD800) << 10) + (static_cast<char16_t>(name[++i]) - 0xDC00));
    } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      appendRune(out, u);
    }
  }
  return out;
}

result<std::wstring> toWideName(std::string_view name) {
  std::wstring out;
  out.reserve(name.size());
  bool afterHigh = false;  // the last unit written is an unpaired high surrogate
  for (size_t pos = 0; pos < name.size();) {
    if (name[pos] == '\0') return fail(invalidName());
    const size_t at = pos;
    char32_t r = decodeRune(name, pos);
    // A lone surrogate's three bytes, which UTF-8 itself refuses; any other invalid byte.
    if (r == kReplacement && pos - at != 3) {
      const auto lead = static_cast<unsigned char>(name[at]);
      if (lead != 0xED || at + 3 > name.size()) return fail(notUTF8());
      const auto b1 = static_cast<unsigned char>(name[at + 1]);
      const auto b2 = static_cast<unsigned char>(name[at + 2]);
      if (b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) return fail(notUTF8());
      r = 0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
      if (afterHigh && isLowSurrogate(r)) return fail(notUTF8());
      pos = at + 3;
    }
    if (r >= 0x10000) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((r - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((r - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(r));
    }
    afterHigh = isHighSurrogate(r);
  }
  return out;
}

result<std::wstring> toWidePath(std::string_view path) {
  result<std::string> abs = absPath(path);
  if (!abs) return fail(abs.error());
  return toWideName(longPathForm(*abs));
}

}  // namespace ostrune
