// Which proxy a request goes through, chosen from the environment the way common HTTP stacks do:
// HTTPS_PROXY for https addresses, HTTP_PROXY for http ones, NO_PROXY for the exceptions, and
// never a proxy for localhost or a loopback address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/proxy_address.h"
#include "net/url_origin.h"

namespace ostrune {

// The proxy variables, each the first non-empty value of its upper- and lower-case name.
struct proxyEnv {
  std::string httpsProxy;  // HTTPS_PROXY, https_proxy
  std::string httpProxy;   // HTTP_PROXY, http_proxy
  std::string noProxy;     // NO_PROXY, no_proxy

  static proxyEnv fromEnvironment();
};

// The Windows user's own proxy settings, as Internet Options keep them. `list` is a proxy list in
// WinHTTP's form: "host:port" for every scheme, or "http=host:port;https=host:port", entries
// separated by ";" or white space. The proxy for `scheme` ("http://" put before it), or empty.
std::string proxyFromList(std::string_view list, std::string_view scheme);
// Such a list for the log: each entry masked (maskedProxy), and an entry that is no host and port
// (a piece of a password cut at a separator) as "***"; the entries separated by ";".
std::string maskedProxyList(std::string_view list);
// Whether the bypass list of those settings ("<local>;*.corp.example;10.*", entries separated
// by ";" or white space, "*" matching any run of characters, "<local>" every name without a dot)
// sends a request to `to` direct.
bool bypassedBy(std::string_view bypass, const urlOrigin& to);

class proxyChoice {
 public:
  explicit proxyChoice(const proxyEnv& env);

  // The proxy address for a request to `to` (a value without a scheme gets "http://"), or empty
  // for a direct connection.
  std::string proxyFor(const urlOrigin& to) const;
  // True when the environment names no proxy at all.
  bool none() const { return httpsProxy_.empty() && httpProxy_.empty(); }
  // The proxies in force, for the log: user parts masked.
  std::string describe() const;
  // localhost and the loopback addresses, which never go through a proxy.
  static bool isLoopback(const urlOrigin& to);

 private:
  using ipBytes = std::array<uint8_t, 16>;  // IPv4 as IPv4-mapped IPv6
  struct ipRange {
    ipBytes ip;
    int prefixBits;
  };
  struct ipEntry {
    ipBytes ip;
    std::string port;  // empty: every port
  };
  struct domainEntry {
    std::string suffix;  // starts with "."
    bool matchesItself;  // "example.com" also matches "example.com", ".example.com" does not
    std::string port;
  };
  static std::optional<ipBytes> parseIP(std::string_view text);
  void addNoProxyEntry(std::string_view entry);
  bool bypasses(const urlOrigin& to) const;

  std::string httpsProxy_;
  std::string httpProxy_;
  std::string noProxy_;
  bool noProxyAll_ = false;
  std::vector<ipRange> noProxyRanges_;
  std::vector<ipEntry> noProxyIPs_;
  std::vector<domainEntry> noProxyDomains_;
};

}  // namespace ostrune
