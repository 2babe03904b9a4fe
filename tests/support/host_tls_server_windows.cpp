#include "support/host_tls_server_windows.h"

#include <winsock2.h>

#include <wincrypt.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <fmt/format.h>

namespace ostrune::testing {
namespace {

using namespace std::chrono_literals;

// A port that was free a moment ago: the server binds it itself.
int freePort() {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  bind(s, reinterpret_cast<sockaddr*>(&addr), len);
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  closesocket(s);
  return ntohs(addr.sin_port);
}

bool accepts(int port) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  closesocket(s);
  return ok;
}

template <class Ready>
bool waitUntil(Ready ready) {
  for (int i = 0; i < 1200; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Runs `change` on the registry part of the current user's root store: a deletion through the
// whole system store does not reach the registry under Wine.
template <class Change>
void changeRootStore(Change change) {
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                                  CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!root) return;
  change(root);
  CertCloseStore(root, 0);
}

}  // namespace

hostDir::hostDir() {
  std::mt19937_64 rng{std::random_device{}()};
  unix = fmt::format("/tmp/ostrune-https-{:016x}", rng());
  windows = std::filesystem::path("Z:" + unix);
  std::filesystem::create_directory(windows);
}

hostDir::~hostDir() {
  std::error_code ec;
  std::filesystem::remove_all(windows, ec);
}

std::string fixedAnswer(std::string_view body) {
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     body.size(), body);
}

hostTLSServer::hostTLSServer(const std::map<std::string, std::string>& answers, int connections)
    : port_(freePort()) {
  // -HTTP serves each file as the whole answer, so the body has a length.
  for (const auto& [path, answer] : answers) {
    const std::filesystem::path file = dir_.windows / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << answer;
  }
  std::ofstream(dir_.windows / "leaf.cnf")
      << "basicConstraints=critical,CA:FALSE\n"
         "keyUsage=critical,digitalSignature,keyEncipherment\n"
         "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost\n"
         "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";
  const std::string script = fmt::format(
      "cd {0} && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
      "-subj /CN=ostrune-test-ca -addext basicConstraints=critical,CA:TRUE "
      "-addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null "
      "&& openssl req -newkey rsa:2048 -nodes -keyout key.pem -out leaf.csr -subj /CN=localhost "
      "2>/dev/null && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
      "-days 1 -extfile leaf.cnf -out cert.pem 2>/dev/null "
      "&& openssl x509 -in ca.pem -outform der -out ca.der && touch made "
      "&& exec timeout 60 openssl s_server -HTTP -accept 127.0.0.1:{1} -naccept {2} "
      "-cert cert.pem -key key.pem -cert_chain ca.pem >/dev/null 2>&1",
      dir_.unix, port_, connections + 1);  // one more for the probe that sees it listening
  std::wstring cmd = L"Z:\\usr\\bin\\sh -c \"" + std::wstring(script.begin(), script.end()) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  ready_ = waitUntil([&] { return std::filesystem::exists(dir_.windows / "made"); }) &&
           waitUntil([&] { return accepts(port_); });
}

std::string hostTLSServer::origin() const { return fmt::format("https://localhost:{}", port_); }

trustedCA::trustedCA(const std::filesystem::path& der) {
  std::ifstream in(der, std::ios::binary);
  der_.assign(std::istreambuf_iterator<char>(in), {});
  changeRootStore([&](HCERTSTORE root) {
    added_ = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, bytes(), size(),
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  });
}

bool trustForGood(const std::filesystem::path& der) {
  trustedCA ca(der);
  const bool added = ca.added();
  ca.keep();
  return added;
}

trustedCA::~trustedCA() {
  if (!added_ || kept_) return;
  changeRootStore([&](HCERTSTORE root) {
    PCCERT_CONTEXT mine = CertCreateCertificateContext(X509_ASN_ENCODING, bytes(), size());
    if (!mine) return;
    if (PCCERT_CONTEXT held = CertFindCertificateInStore(root, X509_ASN_ENCODING, 0,
                                                         CERT_FIND_EXISTING, mine, nullptr)) {
      CertDeleteCertificateFromStore(held);  // frees `held` too
    }
    CertFreeCertificateContext(mine);
  });
}

}  // namespace ostrune::testing
