// A reconnect resumes the TLS session of the connection before it: after a node restarts under
// every daemon, the reconnect storm costs the server abbreviated handshakes.
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include "net/http_client.h"
#include "support/loopback_server.h"
#include "support/test_support.h"
#include "support/tls_server.h"

namespace ostrune {
namespace {

using testing::loopbackServer;
using testing::readAll;
using testing::requestFor;

TEST(TlsResumption, EachNewConnectionOfAClientAndItsCopiesResumesTheSession) {
  testing::tempDir dir;
  loopbackServer srv(testing::makeTLSServer(dir / "ca.pem"));
  srv->Get("/x", [](const httplib::Request&, httplib::Response& res) {
    // Every answer closes its connection, as a stream that the server ends does.
    res.set_header("Connection", "close");
    res.set_content("x", "text/plain");
  });
  srv->set_keep_alive_max_count(1);
  srv.start();
  SSL_CTX* server = dynamic_cast<httplib::SSLServer&>(*srv.operator->()).ssl_context();

  httpClient client(httpClient::options{.caFile = dir / "ca.pem"});
  const httpClient copy = client;
  constexpr int requests = 4;
  for (int i = 0; i < requests; ++i) {
    auto res = (i % 2 ? copy : client).get(requestFor(srv.url("/x", "https")));
    ASSERT_TRUE(res) << res.error().message();
    ASSERT_EQ(res->status(), 200);
    EXPECT_EQ(readAll(*res), "x");
  }
  // The first handshake is a full one; every later one resumed its session.
  EXPECT_EQ(SSL_CTX_sess_accept_good(server), requests);
  EXPECT_EQ(SSL_CTX_sess_hits(server), requests - 1);

  // Another client has sessions of its own.
  httpClient other(httpClient::options{.caFile = dir / "ca.pem"});
  auto res = other.get(requestFor(srv.url("/x", "https")));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(readAll(*res), "x");
  EXPECT_EQ(SSL_CTX_sess_hits(server), requests - 1);
}

}  // namespace
}  // namespace ostrune
