// Parsed by hand, the same on both systems: WinHTTP's own parser knows only http and https, and
// the proxy choice must also see the other schemes to send them direct. Checked against libcurl's
// parser in the tests.
#include "net/url_origin.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace ostrune {
namespace {

bool validScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s.front()))) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

// Characters that no host name or address literal holds.
bool validHost(std::string_view s) {
  return !s.empty() && std::none_of(s.begin(), s.end(), [](unsigned char c) {
    return c <= ' ' || c == 0x7f ||
           std::string_view("<>\"{}|\\^`%[]/").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

std::string defaultPort(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

}  // namespace

result<urlOrigin> parseOrigin(std::string_view url) {
  const auto bad = [&] { return fail(fmt::format("parse {}: malformed address", url)); };
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos || !validScheme(url.substr(0, sep))) return bad();
  const std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (startsWith(authority, "[")) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad();
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return bad();
    if (!after.empty()) port = after.substr(1);
    if (host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
      return bad();
    }
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || (!startsWith(authority, "[") && !validHost(host))) return bad();
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
    return bad();
  }
  const std::string scheme = asciiLower(url.substr(0, sep));
  std::string portText = port.empty() ? defaultPort(scheme) : std::string(port);
  if (!portText.empty() && std::stoi(portText) > 65535) return bad();
  return urlOrigin{scheme, asciiLower(host), std::move(portText)};
}

}  // namespace ostrune
