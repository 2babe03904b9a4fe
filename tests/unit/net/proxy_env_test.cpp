#include "net/proxy_env.h"

#include <gtest/gtest.h>

#include <tuple>

namespace ostrune {
namespace {

struct proxyCase {
  const char* noProxy;
  const char* url;
  const char* want;  // "" for a direct connection
};

// HTTPS_PROXY is "https-proxy:3128" and HTTP_PROXY "http://http-proxy:8080" in every case.
const proxyCase cases[] = {
    // The scheme picks the variable; a value without a scheme is an HTTP proxy.
    {"", "https://pack.example/x", "http://https-proxy:3128"},
    {"", "http://pack.example/x", "http://http-proxy:8080"},
    {"", "ftp://pack.example/x", ""},
    // Never through a proxy: localhost and loopback addresses.
    {"", "http://localhost:8080/x", ""},
    {"", "https://LOCALHOST/x", ""},
    {"", "http://127.0.0.1/x", ""},
    {"", "http://127.200.3.4:99/x", ""},
    {"", "https://[::1]:8443/x", ""},
    {"", "http://[::ffff:127.0.0.1]/x", ""},
    {"", "http://localhost.example/x", "http://http-proxy:8080"},
    {"", "http://10.1.2.3/x", "http://http-proxy:8080"},
    // "*" matches everything.
    {"*", "https://pack.example/x", ""},
    {"other.example, *", "https://pack.example/x", ""},
    // A name matches itself and its subdomains; a leading "." or "*." only the subdomains.
    {"pack.example", "https://pack.example/x", ""},
    {"pack.example", "https://cdn.pack.example/x", ""},
    {"pack.example", "https://otherpack.example/x", "http://https-proxy:3128"},
    {".pack.example", "https://pack.example/x", "http://https-proxy:3128"},
    {".pack.example", "https://cdn.pack.example/x", ""},
    {"*.pack.example", "https://pack.example/x", "http://https-proxy:3128"},
    {"*.pack.example", "https://cdn.pack.example/x", ""},
    // Entries are trimmed and compared without regard to case; empty entries count for nothing.
    {" , PACK.Example ,", "https://pack.example/x", ""},
    {"other.example", "https://Pack.Example/x", "http://https-proxy:3128"},
    // A port limits the entry to that port; the scheme's default port counts.
    {"pack.example:443", "https://pack.example/x", ""},
    {"pack.example:8443", "https://pack.example/x", "http://https-proxy:3128"},
    {"pack.example:8443", "https://pack.example:8443/x", ""},
    {"pack.example:80", "http://pack.example/x", ""},
    // IP addresses, with or without a port, and CIDR ranges.
    {"10.1.2.3", "http://10.1.2.3:8080/x", ""},
    {"10.1.2.3:8080", "http://10.1.2.3:8080/x", ""},
    {"10.1.2.3:9090", "http://10.1.2.3:8080/x", "http://http-proxy:8080"},
    {"10.1.2.4", "http://10.1.2.3/x", "http://http-proxy:8080"},
    {"10.0.0.0/8", "http://10.1.2.3/x", ""},
    {"10.1.2.0/24", "http://10.1.3.1/x", "http://http-proxy:8080"},
    {"192.168.1.77/32", "http://192.168.1.77/x", ""},
    {"2001:db8::/32", "https://[2001:db8::5]/x", ""},
    {"2001:db8::/32", "https://[2001:db9::5]/x", "http://https-proxy:3128"},
    {"2001:db8::5", "https://[2001:db8::5]/x", ""},
    {"[2001:db8::5]:443", "https://[2001:db8::5]/x", ""},
    {"[2001:db8::5]:444", "https://[2001:db8::5]/x", "http://https-proxy:3128"},
    // A range does not match names, and a name does not match an address.
    {"10.0.0.0/8", "http://ten.example/x", "http://http-proxy:8080"},
    {"pack.example", "http://10.1.2.3/x", "http://http-proxy:8080"},
};

TEST(ProxyChoice, FollowsTheEnvironmentConvention) {
  for (const auto& c : cases) {
    const proxyChoice choice(proxyEnv{"https-proxy:3128", "http://http-proxy:8080", c.noProxy});
    auto origin = parseOrigin(c.url);
    ASSERT_TRUE(origin) << c.url;
    EXPECT_EQ(choice.proxyFor(*origin), c.want) << "NO_PROXY=" << c.noProxy << " " << c.url;
  }
}

TEST(ProxyChoice, KeepsTheSchemesProxiesSpeak) {
  const std::pair<const char*, const char*> values[] = {
      {"proxy.corp:3128", "http://proxy.corp:3128"},
      {"10.0.0.1:3128", "http://10.0.0.1:3128"},
      {"http://proxy.corp", "http://proxy.corp"},
      {"HTTPS://proxy.corp:443", "HTTPS://proxy.corp:443"},
      {"socks5://proxy.corp:1080", "socks5://proxy.corp:1080"},
      {"http://user:pass@proxy.corp:3128", "http://user:pass@proxy.corp:3128"},
  };
  for (const auto& [value, want] : values) {
    const proxyChoice choice(proxyEnv{value, "", ""});
    EXPECT_EQ(choice.proxyFor(parseOrigin("https://pack.example/").value()), want) << value;
  }
}

TEST(ProxyChoice, HttpsDoesNotFallBackToHttpProxy) {
  const proxyChoice onlyHttp(proxyEnv{"", "http://http-proxy:8080", ""});
  EXPECT_EQ(onlyHttp.proxyFor(parseOrigin("https://pack.example/").value()), "");
  EXPECT_EQ(onlyHttp.proxyFor(parseOrigin("http://pack.example/").value()),
            "http://http-proxy:8080");
}

// The Windows user's proxy list: one proxy for every scheme, or one per scheme.
TEST(SystemProxyList, GivesTheSchemesProxy) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"proxy.corp:8080", "https", "http://proxy.corp:8080"},
      {"proxy.corp:8080", "http", "http://proxy.corp:8080"},
      {"http=web.corp:80;https=tls.corp:443", "https", "http://tls.corp:443"},
      {"http=web.corp:80;https=tls.corp:443", "http", "http://web.corp:80"},
      {"HTTP=web.corp:80 ftp=ftp.corp:21", "http", "http://web.corp:80"},
      {"ftp=ftp.corp:21;socks=s.corp:1080", "https", ""},
      {"all.corp:3128;https=tls.corp:443", "https", "http://tls.corp:443"},
      {"all.corp:3128;https=tls.corp:443", "http", "http://all.corp:3128"},
      {"first.corp:1; second.corp:2", "http", "http://first.corp:1"},
      {"http://user:pw@proxy.corp:8080", "http", "http://user:pw@proxy.corp:8080"},
      {"", "http", ""},
  };
  for (const auto& [list, scheme, want] : cases) {
    EXPECT_EQ(proxyFromList(list, scheme), want) << list << " for " << scheme;
  }
}

TEST(SystemProxyBypass, MatchesNamesWildcardsLocalAndPorts) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"<local>", "http://intranet/x", true},
      {"<local>", "http://pack.example/x", false},
      {"*.corp.example", "https://cdn.corp.example/x", true},
      {"*.corp.example", "https://corp.example/x", false},
      {"PACK.example", "https://pack.Example/x", true},
      {"10.*", "http://10.1.2.3/x", true},
      {"10.*", "http://110.1.2.3/x", false},
      {"192.168.1.*;*.lan", "http://printer.lan/x", true},
      {"pack.example:8443", "https://pack.example:8443/x", true},
      {"pack.example:8443", "https://pack.example/x", false},
      {"https://pack.example", "https://pack.example/x", true},
      {"http://pack.example", "https://pack.example/x", false},
      {"[2001:db8::5]", "https://[2001:db8::5]/x", true},
      {"[2001:db8::5]:443", "https://[2001:db8::5]/x", true},
      {"*", "https://anything.example/x", true},
      {"", "https://pack.example/x", false},
  };
  for (const auto& [bypass, url, want] : cases) {
    EXPECT_EQ(bypassedBy(bypass, parseOrigin(url).value()), want) << bypass << " " << url;
  }
}

// The user part is everything up to the last "@", so that a password typed as it is (with "/",
// "?", "#", "@" or ":" in it) neither leaks into the log nor changes where the connection goes.
TEST(ProxyForTheLog, ShowsTheUserPartAsStarsWhateverThePasswordHolds) {
  struct addressCase {
    const char* proxy;
    const char* masked;
    const char* endpoint;
    const char* user;  // nullptr: no credentials
    const char* password;
  };
  const addressCase cases[] = {
      {"http://ops:S3cret@proxy.corp:3128", "http://***@proxy.corp:3128", "http://proxy.corp:3128",
       "ops", "S3cret"},
      {"http://ops:Pa/ss#1@proxy.corp:3128", "http://***@proxy.corp:3128", "http://proxy.corp:3128",
       "ops", "Pa/ss#1"},
      {"http://ops:wh?at@proxy.corp:3128/", "http://***@proxy.corp:3128/",
       "http://proxy.corp:3128/", "ops", "wh?at"},
      {"http://ops:p@ss@proxy.corp:3128", "http://***@proxy.corp:3128", "http://proxy.corp:3128",
       "ops", "p@ss"},
      {"http://me%40corp:p%40ss%3A@proxy.corp:3128", "http://***@proxy.corp:3128",
       "http://proxy.corp:3128", "me@corp", "p@ss:"},
      {"http://ops:a:b@[2001:db8::1]:3128", "http://***@[2001:db8::1]:3128",
       "http://[2001:db8::1]:3128", "ops", "a:b"},
      {"ops:S3cret@proxy.corp:3128", "***@proxy.corp:3128", "proxy.corp:3128", "ops", "S3cret"},
      {"ops:a://b@proxy.corp:3128", "***@proxy.corp:3128", "proxy.corp:3128", "ops", "a://b"},
      {"http://ops@proxy.corp:3128", "http://***@proxy.corp:3128", "http://proxy.corp:3128", "ops",
       ""},
      {"http://proxy.corp:3128", "http://proxy.corp:3128", "http://proxy.corp:3128", nullptr,
       nullptr},
      {"socks5://[::1]:1080", "socks5://[::1]:1080", "socks5://[::1]:1080", nullptr, nullptr},
  };
  for (const addressCase& c : cases) {
    EXPECT_EQ(maskedProxy(c.proxy), c.masked) << c.proxy;
    EXPECT_EQ(proxyEndpoint(c.proxy), c.endpoint) << c.proxy;
    const auto login = credentialsOf(c.proxy);
    ASSERT_EQ(login.has_value(), c.user != nullptr) << c.proxy;
    if (login) {
      EXPECT_EQ(login->user, c.user) << c.proxy;
      EXPECT_EQ(login->password, c.password) << c.proxy;
    }
    const std::string error = fmt::format("Unsupported proxy syntax in '{}'", c.proxy);
    EXPECT_EQ(maskedIn(error, c.proxy), fmt::format("Unsupported proxy syntax in '{}'", c.masked));
  }
  const proxyChoice choice(proxyEnv{"ops:Pa/ss#1@proxy.corp:3128", "web.corp:80", "corp"});
  EXPECT_EQ(choice.describe(),
            "HTTPS_PROXY http://***@proxy.corp:3128, HTTP_PROXY http://web.corp:80, NO_PROXY corp");
  EXPECT_EQ(proxyChoice(proxyEnv{}).describe(), "none");
}

// What the Windows settings hold, as the log shows it: an auto-config address loses its user
// part and its query; every entry of a proxy list its user part, and a piece of a password that
// a separator cut off is no entry to show.
TEST(ProxyForTheLog, MasksAutoConfigAddressesAndProxyLists) {
  const std::pair<const char*, const char*> scripts[] = {
      {"http://pac.corp/proxy.pac", "http://pac.corp/proxy.pac"},
      {"http://ops:S3cret@pac.corp/proxy.pac?token=abc", "http://***@pac.corp/proxy.pac"},
      {"http://ops:w?x#y@pac.corp:8080/p.pac#frag", "http://***@pac.corp:8080/p.pac"},
      {"https://pac.corp/proxy.pac?user=ops&key=S3cret", "https://pac.corp/proxy.pac"},
  };
  for (const auto& [url, masked] : scripts) EXPECT_EQ(maskedAutoConfigUrl(url), masked) << url;
  const std::pair<const char*, const char*> lists[] = {
      {"proxy.corp:3128", "proxy.corp:3128"},
      {"ops:S3cret@proxy.corp:3128", "***@proxy.corp:3128"},
      {"http=ops:S3cret@web.corp:80;https=sec.corp:443", "http=***@web.corp:80;https=sec.corp:443"},
      {"http=ops:S3c;ret@web.corp:80", "http=***;***@web.corp:80"},
      {"http://ops:pw@web.corp:80 [2001:db8::1]:3128", "http://***@web.corp:80;[2001:db8::1]:3128"},
  };
  for (const auto& [list, masked] : lists) EXPECT_EQ(maskedProxyList(list), masked) << list;
}

TEST(ParseOrigin, GivesLowerCaseHostAndTheDefaultPort) {
  const auto o = parseOrigin("HTTPS://Pack.Example/api?x=1").value();
  EXPECT_EQ(o.scheme, "https");
  EXPECT_EQ(o.host, "pack.example");
  EXPECT_EQ(o.port, "443");
  const auto v6 = parseOrigin("http://[::1]:8080/").value();
  EXPECT_EQ(v6.host, "::1");
  EXPECT_EQ(v6.port, "8080");
  EXPECT_FALSE(parseOrigin("http://exa mple/"));
}

}  // namespace
}  // namespace ostrune
