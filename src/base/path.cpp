#include "base/path.h"

#include <filesystem>
#include <system_error>

namespace ostrune {
namespace {

bool isSep(char c, pathStyle style) {
  return c == '/' || (style == pathStyle::windows && c == '\\');
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the leading volume name: "C:" or a UNC "\\host\share"; 0 on POSIX.
size_t volumeNameLen(std::string_view p, pathStyle style) {
  if (style != pathStyle::windows) return 0;
  if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
  if (p.size() >= 5 && isSep(p[0], style) && isSep(p[1], style) && !isSep(p[2], style) &&
      p[2] != '.') {
    size_t n = 3;
    while (n < p.size() && !isSep(p[n], style)) ++n;  // host
    if (n + 1 < p.size() && !isSep(p[n + 1], style)) {
      ++n;
      while (n < p.size() && !isSep(p[n], style)) ++n;  // share
      return n;
    }
  }
  return 0;
}

std::string fromSlash(std::string s, pathStyle style) {
  if (style == pathStyle::windows) {
    for (char& c : s) {
      if (c == '/') c = '\\';
    }
  }
  return s;
}

}  // namespace

std::string cleanPath(std::string_view original, pathStyle style) {
  const size_t volLen = volumeNameLen(original, style);
  const std::string_view vol = original.substr(0, volLen);
  const std::string_view path = original.substr(volLen);
  if (path.empty()) {
    if (volLen > 1 && isSep(original[0], style) && isSep(original[1], style)) {
      return fromSlash(std::string(original), style);
    }
    return std::string(original) + ".";
  }
  const char sep = style == pathStyle::windows ? '\\' : '/';
  const bool rooted = isSep(path[0], style);
  const size_t n = path.size();
  std::string out;
  size_t r = 0;
  size_t dotdot = 0;
  if (rooted) {
    out.push_back(sep);
    r = dotdot = 1;
  }
  while (r < n) {
    if (isSep(path[r], style)) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSep(path[r + 1], style))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSep(path[r + 2], style))) {
      r += 2;
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && !isSep(out.back(), style)) out.pop_back();
        // Drop the separator that led to the removed element.
        if (out.size() > dotdot && isSep(out.back(), style)) out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out.push_back(sep);
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(sep);
      for (; r < n && !isSep(path[r], style); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out = ".";
  return fromSlash(std::string(vol) + out, style);
}

std::string joinPath(std::initializer_list<std::string_view> elems, pathStyle style) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (any) joined.push_back(style == pathStyle::windows ? '\\' : '/');
    joined += e;
    any = true;
  }
  return any ? cleanPath(joined, style) : std::string();
}

std::string dirPath(std::string_view p, pathStyle style) {
  const size_t volLen = volumeNameLen(p, style);
  size_t i = p.size();
  while (i > volLen && !isSep(p[i - 1], style)) --i;
  std::string dir = cleanPath(p.substr(volLen, i - volLen), style);
  if (dir == "." && volLen > 2) return std::string(p.substr(0, volLen));  // UNC root
  return std::string(p.substr(0, volLen)) + dir;
}

std::string basePath(std::string_view p, pathStyle style) {
  if (p.empty()) return ".";
  while (p.size() > 0 && isSep(p.back(), style)) p.remove_suffix(1);
  p = p.substr(volumeNameLen(p, style));
  size_t i = p.size();
  while (i > 0 && !isSep(p[i - 1], style)) --i;
  p = p.substr(i);
  if (p.empty()) return std::string(1, style == pathStyle::windows ? '\\' : '/');
  return std::string(p);
}

bool isAbsPath(std::string_view p, pathStyle style) {
  if (style == pathStyle::posix) return !p.empty() && p[0] == '/';
  const size_t volLen = volumeNameLen(p, style);
  if (volLen == 0) return false;
  if (volLen > 2) return true;  // UNC
  return p.size() > 2 && isSep(p[2], style);
}

result<std::string> absPath(std::string_view p) {
  if (isAbsPath(p)) return cleanPath(p);
  std::error_code ec;
#ifdef _WIN32
  const std::filesystem::path native(std::u8string(p.begin(), p.end()));
  const std::filesystem::path abs = std::filesystem::absolute(native, ec);
  if (ec) return fail(ec.message());
  const std::u8string u8 = abs.u8string();
  return cleanPath(std::string(u8.begin(), u8.end()));
#else
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return fail(ec.message());
  return joinPath({cwd.string(), p});
#endif
}

std::string absoluteOrCleaned(std::string_view p) { return absPath(p).value_or(cleanPath(p)); }

}  // namespace ostrune
