#include "net/proxy_env.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/text.h"

namespace ostrune {
namespace {

std::string firstSet(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

// A value without one of the schemes that proxies speak is a bare host[:port] of an HTTP proxy.
std::string withScheme(const std::string& proxy) {
  if (proxy.empty()) return proxy;
  const std::string lower = asciiLower(proxy);
  for (const char* scheme : {"http://", "https://", "socks5://"}) {
    if (startsWith(lower, scheme)) return proxy;
  }
  return "http://" + proxy;
}

// "host:port" or "[v6]:port" into its parts; nullopt when there is no port or the host is a bare
// IPv6 address (too many colons).
std::optional<std::pair<std::string_view, std::string_view>> splitHostPort(std::string_view s) {
  const size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  if (startsWith(s, "[")) {
    const size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 != colon) return std::nullopt;
    host = s.substr(1, close - 1);
  } else {
    host = s.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  return std::pair{host, s.substr(colon + 1)};
}

bool portMatches(const std::string& entryPort, const std::string& port) {
  return entryPort.empty() || entryPort == port;
}

}  // namespace

proxyEnv proxyEnv::fromEnvironment() {
  return proxyEnv{firstSet("HTTPS_PROXY", "https_proxy"), firstSet("HTTP_PROXY", "http_proxy"),
                  firstSet("NO_PROXY", "no_proxy")};
}

proxyChoice::proxyChoice(const proxyEnv& env)
    : httpsProxy_(withScheme(env.httpsProxy)),
      httpProxy_(withScheme(env.httpProxy)),
      noProxy_(env.noProxy) {
  std::string_view rest = env.noProxy;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    addNoProxyEntry(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
}

std::optional<proxyChoice::ipBytes> proxyChoice::parseIP(std::string_view text) {
  const std::string s(text);
  ipBytes out{};
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    out[10] = out[11] = 0xff;
    std::memcpy(&out[12], &v4, 4);
    return out;
  }
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

void proxyChoice::addNoProxyEntry(std::string_view raw) {
  const std::string entry = asciiLower(trimSpace(raw));
  if (entry.empty()) return;
  if (entry == "*") {
    noProxyAll_ = true;
    return;
  }
  if (const size_t slash = entry.find('/'); slash != std::string::npos) {
    const auto ip = parseIP(std::string_view(entry).substr(0, slash));
    const auto bits = parseInt64(std::string_view(entry).substr(slash + 1));
    const bool v4 = entry.find(':') == std::string::npos;
    const int64_t maxBits = v4 ? 32 : 128;
    if (ip && bits.value && *bits.value >= 0 && *bits.value <= maxBits &&
        std::isdigit(static_cast<unsigned char>(entry[slash + 1]))) {
      noProxyRanges_.push_back({*ip, static_cast<int>(*bits.value + (v4 ? 96 : 0))});
      return;
    }
  }
  std::string host = entry;
  std::string port;
  if (const auto split = splitHostPort(entry)) {
    if (split->first.empty()) return;
    host = std::string(split->first);
    port = std::string(split->second);
  }
  if (const auto ip = parseIP(host)) {
    noProxyIPs_.push_back({*ip, port});
    return;
  }
  if (startsWith(host, "*.")) host.erase(0, 1);
  const bool matchesItself = !startsWith(host, ".");
  if (matchesItself) host.insert(0, ".");
  noProxyDomains_.push_back({host, matchesItself, port});
}

bool proxyChoice::isLoopback(const urlOrigin& to) {
  if (to.host == "localhost") return true;
  const auto ip = parseIP(to.host);
  if (!ip) return false;
  const ipBytes loopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const bool mapped4 = std::all_of(ip->begin(), ip->begin() + 10, [](uint8_t b) { return !b; }) &&
                       (*ip)[10] == 0xff && (*ip)[11] == 0xff;
  return *ip == loopback6 || (mapped4 && (*ip)[12] == 127);
}

bool proxyChoice::bypasses(const urlOrigin& to) const {
  if (isLoopback(to)) return true;
  const auto ip = parseIP(to.host);
  if (noProxyAll_) return true;
  if (ip) {
    for (const auto& r : noProxyRanges_) {
      bool inside = true;
      for (int bit = 0; bit < r.prefixBits && inside; ++bit) {
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
        inside = ((*ip)[bit / 8] & mask) == (r.ip[bit / 8] & mask);
      }
      if (inside) return true;
    }
    for (const auto& e : noProxyIPs_) {
      if (e.ip == *ip && portMatches(e.port, to.port)) return true;
    }
  }
  for (const auto& d : noProxyDomains_) {
    const bool named = endsWith(to.host, d.suffix) ||
                       (d.matchesItself && std::string_view(to.host) == d.suffix.substr(1));
    if (named && portMatches(d.port, to.port)) return true;
  }
  return false;
}

std::string proxyChoice::describe() const {
  if (none()) return "none";
  std::string out;
  const auto add = [&](std::string_view name, const std::string& value) {
    if (value.empty()) return;
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}", name, value);
  };
  add("HTTPS_PROXY", maskedProxy(httpsProxy_));
  add("HTTP_PROXY", maskedProxy(httpProxy_));
  add("NO_PROXY", noProxy_);
  return out;
}

namespace {

// The entries of a Windows proxy or bypass list.
std::vector<std::string_view> listEntries(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const size_t end = std::min(list.find_first_of("; \t\r\n"), list.size());
    if (end > 0) out.push_back(list.substr(0, end));
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return out;
}

// `pattern` against `text`, "*" matching any run of characters, ASCII case ignored.
bool globMatches(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  const auto lower = [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::string proxyFromList(std::string_view list, std::string_view scheme) {
  std::string_view chosen;
  for (const std::string_view entry : listEntries(list)) {
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      if (chosen.empty()) chosen = entry;  // every scheme's, unless one names the scheme itself
      continue;
    }
    if (asciiLower(entry.substr(0, eq)) == scheme && eq + 1 < entry.size()) {
      chosen = entry.substr(eq + 1);
      break;
    }
  }
  return withScheme(std::string(chosen));
}

namespace {

// Whether a masked list entry's value is a proxy's host and port and nothing else, with its
// scheme and masked user part when it has them.
bool isHostAndPort(std::string_view v) {
  if (const size_t sep = v.find("://"); sep != std::string_view::npos) v.remove_prefix(sep + 3);
  if (startsWith(v, "***@")) v.remove_prefix(4);
  if (endsWith(v, "/")) v.remove_suffix(1);
  size_t hostEnd = 0;
  if (startsWith(v, "[")) {
    hostEnd = v.find(']');
    if (hostEnd == std::string_view::npos) return false;
    ++hostEnd;
  } else {
    while (hostEnd < v.size() && (std::isalnum(static_cast<unsigned char>(v[hostEnd])) ||
                                  std::string_view(".-_").contains(v[hostEnd]))) {
      ++hostEnd;
    }
    if (hostEnd == 0) return false;
  }
  const std::string_view port = v.substr(hostEnd);
  if (port.empty()) return true;
  return port.size() >= 2 && port.size() <= 6 && port[0] == ':' &&
         port.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

}  // namespace

std::string maskedProxyList(std::string_view list) {
  std::string out;
  for (const std::string_view entry : listEntries(list)) {
    const size_t eq = entry.find('=');
    const bool named = eq != std::string_view::npos && entry.find('@') > eq &&
                       entry.substr(0, eq).find_first_of(":/") == std::string_view::npos;
    const std::string_view value = named ? entry.substr(eq + 1) : entry;
    std::string masked = maskedProxy(value);
    if (!isHostAndPort(masked)) masked = "***";
    if (!out.empty()) out += ';';
    if (named) out += std::string(entry.substr(0, eq + 1));
    out += masked;
  }
  return out;
}

bool bypassedBy(std::string_view bypass, const urlOrigin& to) {
  const bool v6 = to.host.contains(':');
  const std::string host = v6 ? "[" + to.host + "]" : to.host;
  for (std::string_view entry : listEntries(bypass)) {
    if (asciiLower(entry) == "<local>") {
      if (!to.host.contains('.') && !v6) return true;
      continue;
    }
    // An entry may name the scheme and the port as well.
    if (const size_t sep = entry.find("://"); sep != std::string_view::npos) {
      if (asciiLower(entry.substr(0, sep)) != to.scheme) continue;
      entry.remove_prefix(sep + 3);
    }
    bool withPort = false;
    if (const size_t colon = entry.rfind(':'); colon != std::string_view::npos) {
      const size_t close = entry.rfind(']');
      withPort = close != std::string_view::npos ? colon > close : entry.find(':') == colon;
    }
    if (withPort ? globMatches(entry, host + ":" + to.port) : globMatches(entry, host)) return true;
  }
  return false;
}

std::string proxyChoice::proxyFor(const urlOrigin& to) const {
  const std::string* proxy = to.scheme == "https"  ? &httpsProxy_
                             : to.scheme == "http" ? &httpProxy_
                                                   : nullptr;
  if (!proxy || proxy->empty() || bypasses(to)) return {};
  return *proxy;
}

}  // namespace ostrune
