#include "net/winhttp_errors_windows.h"

#include <winhttp.h>

namespace ostrune {

// What a failed step means, in the words the libcurl client uses where there is a match, so logs
// read the same on both systems.
std::string winhttpFailureText(DWORD code, DWORD secureFlags) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return "Timeout was reached";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "Couldn't resolve host name";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "Couldn't connect to server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "Connection was reset or closed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "Invalid answer from the server";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: {
      if (secureFlags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
        return "TLS: the server's certificate is not from a trusted authority";
      }
      if (secureFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
        return "TLS: the server's certificate names another host";
      }
      if (secureFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
        return "TLS: the server's certificate has expired or is not yet valid";
      }
      if (secureFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) {
        return "TLS: the server's certificate was revoked";
      }
      return "TLS handshake or server certificate check failed";
    }
    default:
      return "transfer failed";
  }
}

bool isWinhttpTimeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT; }

}  // namespace ostrune
