#include "net/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <ranges>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/config.h"
#include "support/loopback_server.h"
#include "support/raw_server.h"
#include "support/test_gzip.h"
#include "support/under_wine.h"

namespace ostrune {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
using testing::getBody;
using testing::loopbackServer;
using testing::readAll;
using testing::requestFor;

// Content that shows misplaced or missing bytes: every position carries its own value.
std::string patternBody(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

TEST(HttpClient, GivesStatusHeadersAndBody) {
  loopbackServer srv;
  std::mutex mu;
  httplib::Headers seen;
  srv->Get("/x", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      seen = req.headers;
    }
    res.status = 203;
    res.set_header("X-Twice", "first");
    res.set_header("X-Twice", "second");
    res.set_content("hello", "text/plain");
  });
  srv.start();

  httpClient client;
  auto req = requestFor(srv.url("/x"));
  req.headers = {{"Accept", "application/json"}};
  auto res = client.get(req);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status(), 203);
  EXPECT_EQ(res->header("x-twice"), "first");
  EXPECT_EQ(res->header("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(res->header("X-Absent"), "");
  EXPECT_EQ(readAll(*res).value(), "hello");

  std::lock_guard lock(mu);
  EXPECT_EQ(seen.find("Accept")->second, "application/json");
  ASSERT_EQ(seen.count("User-Agent"), 1u);
  EXPECT_EQ(seen.find("User-Agent")->second, config::kHttpUserAgent);
}

TEST(HttpClient, UserAgentOfTheRequestReplacesTheDefault) {
  loopbackServer srv;
  std::mutex mu;
  std::vector<std::string> agents;
  srv->Get("/x", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    const auto [first, last] = req.headers.equal_range("User-Agent");
    for (auto it = first; it != last; ++it) agents.push_back(it->second);
    res.set_content("ok", "text/plain");
  });
  srv.start();
  auto req = requestFor(srv.url("/x"));
  req.headers = {{"User-Agent", "own/1"}};
  auto res = httpClient().get(req);
  ASSERT_TRUE(res) << res.error().message();
  std::lock_guard lock(mu);
  EXPECT_EQ(agents, std::vector<std::string>{"own/1"});
}

// The headers are the final response's: an interim 1xx answer is not among them.
TEST(HttpClient, SkipsAnInterimAnswer) {
  if (testing::underWine()) GTEST_SKIP() << "Wine's WinHTTP takes a 1xx answer for the final one";
  testing::rawServer srv(
      "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  httpClient client;
  auto res = client.get(requestFor(fmt::format("http://127.0.0.1:{}/x", srv.port())));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status(), 200);
  EXPECT_EQ(res->header("Link"), "");
  EXPECT_EQ(readAll(*res).value(), "ok");
}

// A folded line continues the header before it.
TEST(HttpClient, JoinsAFoldedHeaderLine) {
  if (testing::underWine()) GTEST_SKIP() << "Wine's WinHTTP loses the headers after a folded line";
  testing::rawServer srv(
      "HTTP/1.1 200 OK\r\nX-Folded: one\r\n  two\r\nTransfer-Encoding: chunked\r\n\r\n"
      "2\r\nok\r\n0\r\n\r\n");
  httpClient client;
  auto res = client.get(requestFor(fmt::format("http://127.0.0.1:{}/x", srv.port())));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status(), 200);
  EXPECT_EQ(res->header("X-Folded"), "one two");
  EXPECT_EQ(readAll(*res).value(), "ok");
}

// The trailers of a chunked body are not among the headers.
TEST(HttpClient, LeavesOutTheTrailers) {
  testing::rawServer srv(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-Trailer: "
      "late\r\n\r\n");
  httpClient client;
  auto res = client.get(requestFor(fmt::format("http://127.0.0.1:{}/x", srv.port())));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(readAll(*res).value(), "ok");
  EXPECT_EQ(res->header("X-Trailer"), "");
}

TEST(HttpClient, HandsARedirectBackUnfollowed) {
  loopbackServer srv;
  std::atomic<int> targetHits = 0;
  srv->Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/target", 302);
  });
  srv->Get("/target", [&](const httplib::Request&, httplib::Response& res) {
    ++targetHits;
    res.set_content("target", "text/plain");
  });
  srv.start();

  httpClient client;
  auto res = client.get(requestFor(srv.url("/moved")));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status(), 302);
  EXPECT_EQ(res->header("Location"), "/target");
  ASSERT_TRUE(readAll(*res));
  EXPECT_EQ(targetHits, 0);
}

// Bodies several times the size of the client's buffer arrive whole and in order, plain and gzip
// compressed (the server compresses text types when the request accepts gzip).
TEST(HttpClient, StreamsLargeBodiesPlainAndGzip) {
  const std::string body = patternBody(3 * 1024 * 1024 + 17);
  loopbackServer srv;
  std::mutex mu;
  std::vector<std::string> acceptEncodings, contentEncodings;
  srv->Get("/body", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string type = req.get_param_value("type");
    res.set_chunked_content_provider(type, [&](size_t offset, httplib::DataSink& sink) {
      const size_t n = std::min<size_t>(100000, body.size() - offset);
      sink.write(body.data() + offset, n);
      if (offset + n == body.size()) sink.done();
      return true;
    });
  });
  std::condition_variable logged;
  srv->set_logger([&](const httplib::Request& req, const httplib::Response& res) {
    std::lock_guard lock(mu);
    acceptEncodings.push_back(req.get_header_value("Accept-Encoding"));
    contentEncodings.push_back(res.get_header_value("Content-Encoding"));
    logged.notify_all();
  });
  srv.start();

  httpClient client;
  for (const char* type : {"application/octet-stream", "text/plain"}) {
    auto res = client.get(requestFor(srv.url(fmt::format("/body?type={}", type))));
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->header("Content-Encoding"), "") << type;
    auto got = readAll(*res, 5000);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(*got == body) << type << ": " << got->size() << " bytes";
  }
  // The logger runs after the answer has gone out, so it may come after the client's last read.
  std::unique_lock lock(mu);
  logged.wait_for(lock, 10s, [&] { return contentEncodings.size() == 2; });
  EXPECT_EQ(acceptEncodings, (std::vector<std::string>{"gzip", "gzip"}));
  EXPECT_EQ(contentEncodings, (std::vector<std::string>{"", "gzip"}));
}

// A read hands over what has arrived without waiting for more, as an event stream needs. The
// body has no length and no chunks: it ends when the server closes.
TEST(HttpClient, GivesBodyBytesAsTheyArrive) {
  testing::rawServer srv("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\ndata: one\n\n",
                         "data: two\n\n");
  httpClient client;
  auto res = client.get(requestFor(fmt::format("http://127.0.0.1:{}/events", srv.port())));
  ASSERT_TRUE(res) << res.error().message();
  std::string first;
  char buf[4096];
  while (first.size() < 11) {
    auto n = res->read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().message();
    ASSERT_GT(*n, 0u);
    first.append(buf, *n);
  }
  EXPECT_FALSE(srv.sentThen) << "the first event waited for the second";
  EXPECT_EQ(first, "data: one\n\n");
  srv.proceed.release();
  EXPECT_EQ(readAll(*res).value(), "data: two\n\n");
}

struct encodingCase {
  const char* contentEncoding;  // as sent, one header; "|" separates two headers
  int layers;                   // gzip layers applied to the body; 0 and decoded: empty body
  bool decoded;                 // the reader gets the plain body and no encoding headers
};

TEST(HttpClient, DecodesEveryGzipLayerAndPassesOtherCodingsThrough) {
  const std::string plain = patternBody(700000);
  const std::vector<encodingCase> cases = {
      {"gzip", 1, true},      {"x-gzip", 1, true},         {"gzip, gzip", 2, true},
      {"gzip|gzip", 2, true}, {"identity, GZIP", 1, true}, {"gzip,gzip,gzip,gzip,gzip", 5, true},
      {"br", 0, false},       {"gzip, br", 1, false},      {"gzip|empty", 0, true},
  };
  loopbackServer srv;
  std::mutex mu;
  std::map<std::string, std::string> bodies;
  for (const encodingCase& c : cases) {
    std::string body = c.layers > 0 ? plain : "";
    for (int i = 0; i < c.layers; ++i) body = testing::gzipped(body);
    bodies[c.contentEncoding] = body;
  }
  srv->Get("/x", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string enc = req.get_param_value("enc");
    for (const auto part : std::views::split(enc, '|')) {
      const std::string coding(part.begin(), part.end());
      if (coding != "empty") res.headers.emplace("Content-Encoding", coding);
    }
    std::lock_guard lock(mu);
    res.set_content(bodies.at(enc), "application/octet-stream");
  });
  srv.start();
  for (const encodingCase& c : cases) {
    const std::string url =
        srv.url("/x?enc=") + httplib::detail::encode_query_param(c.contentEncoding);
    auto res = httpClient().get(requestFor(url));
    ASSERT_TRUE(res) << c.contentEncoding << ": " << res.error().message();
    auto got = readAll(*res, 3000);
    ASSERT_TRUE(got) << c.contentEncoding << ": " << got.error().message();
    if (c.decoded) {
      EXPECT_TRUE(*got == (c.layers > 0 ? plain : ""))
          << c.contentEncoding << ": " << got->size() << " bytes";
      EXPECT_EQ(res->header("Content-Encoding"), "") << c.contentEncoding;
      EXPECT_EQ(res->header("Content-Length"), "") << c.contentEncoding;
    } else {
      EXPECT_TRUE(*got == bodies[c.contentEncoding]) << c.contentEncoding;
      EXPECT_NE(res->header("Content-Encoding"), "") << c.contentEncoding;
    }
  }
}

TEST(HttpClient, RefusesBadOrTooDeeplyEncodedBodies) {
  const std::string plain = patternBody(100000);
  std::string sixLayers = plain;
  for (int i = 0; i < 6; ++i) sixLayers = testing::gzipped(sixLayers);
  const std::string one = testing::gzipped(plain);
  const std::map<std::string, std::pair<std::string, std::string>> cases = {
      {"six layers", {"gzip,gzip,gzip,gzip,gzip,gzip", sixLayers}},
      {"not gzip", {"gzip", plain}},
      {"cut short", {"gzip", one.substr(0, one.size() / 2)}},
  };
  loopbackServer srv;
  srv->Get("/x", [&](const httplib::Request& req, httplib::Response& res) {
    const auto& [enc, body] = cases.at(req.get_param_value("case"));
    res.set_header("Content-Encoding", enc);
    res.set_content(body, "application/octet-stream");
  });
  srv.start();
  for (const auto& [name, c] : cases) {
    const std::string url = srv.url("/x?case=") + httplib::detail::encode_query_param(name);
    auto res = httpClient().get(requestFor(url));
    result<std::string> got = res ? readAll(*res) : fail(res.error());
    EXPECT_FALSE(got) << name;
    if (!got) {
      EXPECT_THAT(got.error().message(), HasSubstr(url)) << name;
    }
  }
}

// 256 MiB of zeros in two gzip layers, a few KiB on the wire: the reader gets what it asks for,
// and no more is decoded than it reads (memory: bench/net).
TEST(HttpClient, ReadsTheStartOfADoublyGzippedBomb) {
  const std::string bomb = testing::gzippedZeros(256 << 20, 2);
  ASSERT_LT(bomb.size(), 64u * 1024);
  loopbackServer srv;
  srv->Get("/bomb", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip, gzip");
    res.set_content(bomb, "application/octet-stream");
  });
  srv.start();
  auto res = httpClient().get(requestFor(srv.url("/bomb")));
  ASSERT_TRUE(res) << res.error().message();
  std::string buf(1 << 20, 'x');
  size_t total = 0;
  while (total < (4u << 20)) {
    auto n = res->read(buf.data(), buf.size());
    ASSERT_TRUE(n) << n.error().message();
    ASSERT_GT(*n, 0u);
    ASSERT_TRUE(std::all_of(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n),
                            [](char ch) { return ch == '\0'; }));
    total += *n;
  }
}

// The bytes of the request line never depend on a conversion of the HTTP stack: the path goes out
// as percent-encoded UTF-8, an existing %XX as it is, the query with its separators.
TEST(HttpClient, SendsThePathAsPercentEncodedUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"/client-pack/mods-v2/ab/\u212Aotlin-\u017F.jar",
       "/client-pack/mods-v2/ab/%E2%84%AAotlin-%C5%BF.jar"},
      {"/mods/\u0418\u0433\u0440\u0430 1.jar", "/mods/%D0%98%D0%B3%D1%80%D0%B0%201.jar"},
      {"/a b/c  d.jar", "/a%20b/c%20%20d.jar"},
      {"/100%.jar", "/100%25.jar"},
      {"/x%2", "/x%252"},
      {"/x%zz.jar", "/x%25zz.jar"},
      {"/a%20b%2fc%C5%BF.jar", "/a%20b%2fc%C5%BF.jar"},
      {"/a+b=c;d@e:f!.jar", "/a%2Bb%3Dc%3Bd%40e%3Af%21.jar"},
      {"/A-Z_a.z~09.jar", "/A-Z_a.z~09.jar"},
      {"/q?type=text/plain&x=a b", "/q?type=text/plain&x=a%20b"},
      {"/f.jar#part", "/f.jar"},
  };
  for (const auto& [path, wire] : cases) {
    testing::rawServer srv("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    auto res = httpClient().get(requestFor(fmt::format("http://127.0.0.1:{}{}", srv.port(), path)));
    ASSERT_TRUE(res) << path << ": " << res.error().message();
    EXPECT_EQ(readAll(*res).value(), "ok") << path;
    EXPECT_EQ(srv.requestLines(), std::vector<std::string>{"GET " + wire + " HTTP/1.1"}) << path;
  }
}

// A body that stops before its Content-Length is a transfer error naming the missing bytes, the
// same on both clients, never an ordinary end, plain or gzip encoded.
TEST(HttpClient, EndsABodyCutShortWithATransferError) {
  const std::string gz = testing::gzipped(patternBody(5000));
  const struct {
    const char* name;
    std::string head;  // up to and with the blank line
    std::string body;  // sent, then the connection closes
    std::string missing;
  } cases[] = {
      {"plain", "Content-Length: 10\r\n", "hello", "5 of 10 bytes missing"},
      {"no body bytes", "Content-Length: 4096\r\n", "", "4096 of 4096 bytes missing"},
      {"gzip", fmt::format("Content-Encoding: gzip\r\nContent-Length: {}\r\n", gz.size()),
       gz.substr(0, 100), fmt::format("{} of {} bytes missing", gz.size() - 100, gz.size())},
  };
  for (const auto& c : cases) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" + c.head + "\r\n";
    // The server sends the head and the body in two writes and closes at once after them.
    testing::rawServer srv(c.body.empty() ? head.substr(0, head.size() - 1) : head,
                           c.body.empty() ? "\n" : c.body);
    srv.proceed.release();
    const std::string url = fmt::format("http://127.0.0.1:{}/b.jar", srv.port());
    auto res = httpClient().get(requestFor(url));
    ASSERT_TRUE(res) << c.name << ": " << res.error().message();
    auto got = readAll(*res);
    ASSERT_FALSE(got) << c.name << ": ended normally after " << got->size() << " bytes";
    EXPECT_EQ(got.error().kind(), errorKind::plain) << c.name;
    EXPECT_THAT(got.error().message(),
                HasSubstr(fmt::format("GET {}: Transferred a partial file: the connection closed "
                                      "with {}",
                                      url, c.missing)))
        << c.name;
  }
}

// A chunked body whose connection closes before the last chunk is a transfer error too, whether
// the cut falls inside a chunk or between two.
TEST(HttpClient, EndsAChunkedBodyCutShortWithATransferError) {
  // Its callbacks and calls show nothing that tells the two apart there.
  if (testing::underWine()) GTEST_SKIP() << "Wine's WinHTTP ends a cut chunked body as a whole one";
  const std::pair<const char*, std::string> cases[] = {
      {"inside a chunk", "a\r\nhello"},
      {"between chunks", "5\r\nhello\r\n"},
  };
  for (const auto& [name, body] : cases) {
    testing::rawServer srv("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", body);
    srv.proceed.release();
    const std::string url = fmt::format("http://127.0.0.1:{}/b.jar", srv.port());
    auto res = httpClient().get(requestFor(url));
    ASSERT_TRUE(res) << name << ": " << res.error().message();
    auto got = readAll(*res);
    ASSERT_FALSE(got) << name << ": ended normally after " << got->size() << " bytes";
    EXPECT_EQ(got.error().kind(), errorKind::plain) << name;
    EXPECT_THAT(got.error().message(),
                HasSubstr(fmt::format("GET {}: Transferred a partial file", url)))
        << name;
  }
}

TEST(HttpClient, ReportsTransportErrorsWithCurlsText) {
  httpClient client;
  // Port 1 on loopback has no listener in any test environment we run in.
  auto res = client.get(requestFor("http://127.0.0.1:1/x"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind(), errorKind::plain);
  EXPECT_THAT(res.error().message(), HasSubstr("Couldn't connect to server"))
      << res.error().message();
}

}  // namespace
}  // namespace ostrune
