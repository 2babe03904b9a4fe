// The origin of an address, as the proxy choice sees it on both systems.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrune {

// What a connection is made to: lower-case scheme and host (an IPv6 host without brackets) and
// the port, the scheme's default one when the address names none.
struct urlOrigin {
  std::string scheme;
  std::string host;
  std::string port;
};
result<urlOrigin> parseOrigin(std::string_view url);

}  // namespace ostrune
