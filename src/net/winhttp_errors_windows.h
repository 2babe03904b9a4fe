// WinHTTP's failure codes as texts and kinds for the client's errors.
#pragma once

#include <windows.h>

#include <string>

namespace ostrune {

// What a failed step means; `secureFlags` are the TLS failure's details, when there were any.
std::string winhttpFailureText(DWORD code, DWORD secureFlags);
// Windows gives 12002 for a step that ran out of time, Wine the socket's 10060.
bool isWinhttpTimeout(DWORD code);

}  // namespace ostrune
