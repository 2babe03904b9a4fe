// A proxy address taken apart, and every form of it that may be printed. The user part of
// "scheme://user:password@host:port" is everything between the scheme and the last "@", so that a
// password may hold "/", "?", "#", ":" or "@" as typed; whatever is printed shows it as "***".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrune {

// The user and password of a proxy address, percent-decoded; nothing when it carries none.
struct proxyCredentials {
  std::string user;
  std::string password;
};
std::optional<proxyCredentials> credentialsOf(std::string_view proxy);

// Where the connection goes: the address without its user part.
std::string proxyEndpoint(std::string_view proxy);

// A proxy address for the log: its user part as "***".
std::string maskedProxy(std::string_view proxy);
// An auto-config script's address for the log: its user part as "***", and without its query
// and fragment, which may carry a token.
std::string maskedAutoConfigUrl(std::string_view url);

// `text` (an error message, say) with `proxy` and its user part masked wherever they appear.
std::string maskedIn(std::string_view text, std::string_view proxy);
// The same for an error, which keeps its kind.
error maskedIn(const error& e, std::string_view proxy);

}  // namespace ostrune
