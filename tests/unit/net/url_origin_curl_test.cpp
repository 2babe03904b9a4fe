// The client's own origin parser against libcurl's URL parser, the one the Linux requests
// themselves use: both must see the same scheme, host and port, and refuse the same addresses.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>

#include "base/text.h"
#include "net/url_origin.h"

namespace ostrune {
namespace {

using curlURL = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::string urlPart(CURLU* u, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// The origin as libcurl sees it; nothing when libcurl refuses the address.
std::optional<urlOrigin> curlOrigin(std::string_view url) {
  curlURL u(curl_url(), curl_url_cleanup);
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  urlOrigin o{asciiLower(urlPart(u.get(), CURLUPART_SCHEME, 0)),
              asciiLower(urlPart(u.get(), CURLUPART_HOST, 0)),
              urlPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  if (startsWith(o.host, "[") && endsWith(o.host, "]"))
    o.host = o.host.substr(1, o.host.size() - 2);
  return o;
}

// The request and proxy addresses of the proxy-choice tests, and the shapes around them.
const char* const kAddresses[] = {
    "https://pack.example/x",
    "http://pack.example/x",
    "ftp://pack.example/x",
    "http://localhost:8080/x",
    "https://LOCALHOST/x",
    "http://127.0.0.1/x",
    "http://127.200.3.4:99/x",
    "https://[::1]:8443/x",
    "http://[::ffff:127.0.0.1]/x",
    "http://localhost.example/x",
    "http://10.1.2.3/x",
    "https://cdn.pack.example/x",
    "https://Pack.Example/x",
    "https://pack.example:8443/x",
    "http://10.1.2.3:8080/x",
    "https://[2001:db8::5]/x",
    "http://ten.example/x",
    "http://intranet/x",
    "https://anything.example/x",
    "HTTPS://Pack.Example/api?x=1",
    "http://[::1]:8080/",
    "http://https-proxy:3128",
    "http://http-proxy:8080",
    "http://user:pw@proxy.corp:8080",
    "http://me:secret@proxy.corp:3128",
    "http://me%40corp:p%3Ass@proxy.corp:3128",
    "http://u:p%40ss@proxy.corp/a@b",
    "https://pack.example",
    "https://pack.example?q#f",
    "https://pack.example#frag",
    "http://pack.example:65535/",
    "http://[2001:DB8::5]:1/",
    // Refused by both.
    "http://exa mple/",
    "pack.example/x",
    "://pack.example/",
    "http://pack.example:65536/",
    "http://pack.example:8x/",
    "http://[::1/",
    "http://pack.example:123456/",
};

// Malformed addresses that libcurl mends and the client refuses: a scheme must start with a
// letter, and an empty host is no host.
const char* const kRefusedHereOnly[] = {"1http://pack.example/", "http:///x"};

TEST(ParseOrigin, AgreesWithLibcurl) {
  for (const char* url : kAddresses) {
    const auto want = curlOrigin(url);
    const auto got = parseOrigin(url);
    EXPECT_EQ(got.has_value(), want.has_value())
        << url << ": " << (got ? "accepted" : got.error().message());
    if (!want || !got) continue;
    EXPECT_EQ(got->scheme, want->scheme) << url;
    EXPECT_EQ(got->host, want->host) << url;
    EXPECT_EQ(got->port, want->port) << url;
  }
  for (const char* url : kRefusedHereOnly) {
    EXPECT_TRUE(curlOrigin(url)) << url << ": libcurl refuses it now; move it to kAddresses";
    EXPECT_FALSE(parseOrigin(url)) << url;
  }
}

}  // namespace
}  // namespace ostrune
