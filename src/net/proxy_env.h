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

namespace ostrune {

// The proxy variables, each the first non-empty value of its upper- and lower-case name.
struct proxyEnv {
  std::string httpsProxy;  // HTTPS_PROXY, https_proxy
  std::string httpProxy;   // HTTP_PROXY, http_proxy
  std::string noProxy;     // NO_PROXY, no_proxy

  static proxyEnv fromEnvironment();
};

// What a connection is made to: lower-case scheme and host (an IPv6 host without brackets) and
// the port, the scheme's default one when the address names none.
struct urlOrigin {
  std::string scheme;
  std::string host;
  std::string port;
};
result<urlOrigin> parseOrigin(std::string_view url);

class proxyChoice {
 public:
  explicit proxyChoice(const proxyEnv& env);

  // The proxy address for a request to `to` (a value without a scheme gets "http://"), or empty
  // for a direct connection.
  std::string proxyFor(const urlOrigin& to) const;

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
  bool noProxyAll_ = false;
  std::vector<ipRange> noProxyRanges_;
  std::vector<ipEntry> noProxyIPs_;
  std::vector<domainEntry> noProxyDomains_;
};

}  // namespace ostrune
