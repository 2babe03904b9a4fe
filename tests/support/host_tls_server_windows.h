// A real TLS server for the Windows tests under Wine: the build machine's `openssl s_server`,
// started as a Linux process (Wine runs one when asked to start a non-Windows program), with a
// certificate for localhost from a fresh test CA. Wine matches no IP address in a certificate,
// hence https://localhost.
#pragma once

#include <windows.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace ostrune::testing {

// A Linux directory under /tmp, reached from here as Z:\tmp\...
struct hostDir {
  hostDir();
  ~hostDir();
  hostDir(const hostDir&) = delete;
  hostDir& operator=(const hostDir&) = delete;

  std::string unix;
  std::filesystem::path windows;
};

// The whole answer s_server sends for a file: 200 with `body`, and the connection closed.
std::string fixedAnswer(std::string_view body);

// Makes a CA (caDer()) and a certificate for localhost that it signs, and serves `answers` (path
// below the root, without the leading slash, to the whole HTTP answer) with that chain on
// `connections` connections, then ends by itself (and in any case after 60 s). A CA with its
// proper extensions and a separate server certificate: Wine's chain check refuses a self-signed
// server certificate even from the store.
class hostTLSServer {
 public:
  hostTLSServer(const std::map<std::string, std::string>& answers, int connections);

  bool ready() const { return ready_; }
  // "https://localhost:PORT".
  std::string origin() const;
  std::filesystem::path caDer() const { return dir_.windows / "ca.der"; }

 private:
  hostDir dir_;
  int port_;
  bool ready_ = false;
};

// The CA in the current user's root store for as long as it lives. The store is closed after each
// change: only then does the change reach the registry, from which a chain check reads it.
class trustedCA {
 public:
  explicit trustedCA(const std::filesystem::path& der);
  trustedCA(const trustedCA&) = delete;
  trustedCA& operator=(const trustedCA&) = delete;
  ~trustedCA();

  bool added() const { return added_; }
  // Leaves the CA in the store when this goes.
  void keep() { kept_ = true; }

 private:
  const BYTE* bytes() const { return reinterpret_cast<const BYTE*>(der_.data()); }
  DWORD size() const { return static_cast<DWORD>(der_.size()); }

  std::string der_;
  bool added_ = false;
  bool kept_ = false;
};

// Puts the CA (a DER file) into the current user's root store for good, for a Wine prefix made
// for one run (the child mode "trust-ca DER" of every test program).
bool trustForGood(const std::filesystem::path& der);

}  // namespace ostrune::testing
