#include "net/proxy_address.h"

#include <algorithm>
#include <cctype>

namespace ostrune {
namespace {

constexpr std::string_view kMask = "***";

// Where the user part would begin: after the scheme, when the address has one.
size_t userPartFrom(std::string_view address) {
  const size_t sep = address.find("://");
  if (sep == std::string_view::npos || sep == 0) return 0;
  const bool scheme = std::all_of(address.begin(), address.begin() + sep, [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
  return scheme ? sep + 3 : 0;
}

// The user part's bounds: from its start to the last "@"; nothing when there is no "@" after
// the scheme.
struct userPart {
  size_t from;
  size_t at;
};
std::optional<userPart> userPartOf(std::string_view address) {
  const size_t from = userPartFrom(address);
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos || at < from) return std::nullopt;
  return userPart{from, at};
}

std::string percentDecoded(std::string_view s) {
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) && hex(s[i + 2])) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

std::optional<proxyCredentials> credentialsOf(std::string_view proxy) {
  const auto part = userPartOf(proxy);
  if (!part) return std::nullopt;
  const std::string_view userinfo = proxy.substr(part->from, part->at - part->from);
  const size_t colon = userinfo.find(':');
  return proxyCredentials{
      percentDecoded(userinfo.substr(0, colon)),
      colon == std::string_view::npos ? "" : percentDecoded(userinfo.substr(colon + 1))};
}

std::string proxyEndpoint(std::string_view proxy) {
  const auto part = userPartOf(proxy);
  if (!part) return std::string(proxy);
  return std::string(proxy.substr(0, part->from)) + std::string(proxy.substr(part->at + 1));
}

std::string maskedProxy(std::string_view proxy) {
  const auto part = userPartOf(proxy);
  if (!part) return std::string(proxy);
  return std::string(proxy.substr(0, part->from)) + std::string(kMask) +
         std::string(proxy.substr(part->at));
}

std::string maskedAutoConfigUrl(std::string_view url) {
  std::string out = maskedProxy(url);
  const auto part = userPartOf(url);
  const size_t hostFrom = part ? part->from + kMask.size() + 1 : userPartFrom(url);
  out.erase(std::min(out.find_first_of("?#", hostFrom), out.size()));
  return out;
}

std::string maskedIn(std::string_view text, std::string_view proxy) {
  std::string out(text);
  replaceAll(out, proxy, maskedProxy(proxy));
  // The user part also where the address appears in another form (without its scheme, say).
  if (const auto part = userPartOf(proxy); part && part->at > part->from) {
    replaceAll(out, proxy.substr(part->from, part->at + 1 - part->from), std::string(kMask) + "@");
  }
  return out;
}

error maskedIn(const error& e, std::string_view proxy) {
  if (!e || proxy.empty()) return e;
  std::string text = maskedIn(e.message(), proxy);
  if (text == e.message()) return e;
  for (const errorKind* kind : {&errorKind::cancelled, &errorKind::timeout}) {
    if (e.is(*kind)) return error::make(std::move(text), *kind);
  }
  return error::make(std::move(text));
}

}  // namespace ostrune
