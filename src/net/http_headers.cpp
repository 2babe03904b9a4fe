#include "net/http_headers.h"

#include <algorithm>

#include "base/text.h"

namespace ostrune {

bool sameHeaderName(std::string_view a, std::string_view b) {
  return asciiLower(a) == asciiLower(b);
}

std::string_view trimHeaderSpace(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

void addHeaderLine(headerList& headers, std::string_view line) {
  const std::string_view text = trimHeaderSpace(line);
  if (text.empty()) return;
  if (line.front() == ' ' || line.front() == '\t') {
    if (!headers.empty()) headers.back().second.append(" ").append(text);
    return;
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return;
  headers.emplace_back(std::string(text.substr(0, colon)),
                       std::string(trimHeaderSpace(text.substr(colon + 1))));
}

std::string headerValue(const headerList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (sameHeaderName(n, name)) return v;
  }
  return {};
}

result<std::optional<contentDecoder>> takeBodyDecoder(headerList& headers,
                                                      contentDecoder::source raw,
                                                      std::string what) {
  std::string encoding;
  for (const auto& [name, value] : headers) {
    if (sameHeaderName(name, "Content-Encoding")) {
      encoding += (encoding.empty() ? "" : ",") + value;
    }
  }
  auto decoder = contentDecoder::forEncoding(encoding, std::move(raw), std::move(what));
  if (!decoder) return fail(decoder.error());
  if (*decoder) {
    std::erase_if(headers, [](const auto& h) {
      return sameHeaderName(h.first, "Content-Encoding") ||
             sameHeaderName(h.first, "Content-Length") || sameHeaderName(h.first, "Content-Range");
    });
  }
  return decoder;
}

}  // namespace ostrune
