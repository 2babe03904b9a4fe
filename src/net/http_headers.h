// Response headers as both HTTP clients keep them: in arrival order, names compared without regard
// to ASCII case, and the body's content decoding chosen from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "net/content_decoding.h"

namespace ostrune {

using headerList = std::vector<std::pair<std::string, std::string>>;

bool sameHeaderName(std::string_view a, std::string_view b);

// Header lines end in CRLF and pad their values with spaces and tabs, nothing else.
std::string_view trimHeaderSpace(std::string_view s);

// Adds one header line (never the status line): "Name: value", or a folded continuation line
// (starting with a space or tab), which belongs to the header before it. Blank lines and lines
// without a colon add nothing.
void addHeaderLine(headerList& headers, std::string_view line);

// The first value of the header `name`; empty when absent.
std::string headerValue(const headerList& headers, std::string_view name);

// The decoder for the codings the headers' Content-Encoding values name, read from `raw`; nothing
// when the body is read as it is. With a decoder the reader gets the decoded body, so
// Content-Encoding, Content-Length and Content-Range leave `headers`. Errors name `what` (the
// request) first.
result<std::optional<contentDecoder>> takeBodyDecoder(headerList& headers,
                                                      contentDecoder::source raw, std::string what);

}  // namespace ostrune
