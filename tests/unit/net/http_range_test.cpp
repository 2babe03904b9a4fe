// A request for the rest of a file from some byte on, and the bounds on a body as it comes off
// the wire, on both HTTP clients.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "support/loopback_server.h"
#include "support/test_gzip.h"

namespace ostrune {
namespace {

using ::testing::HasSubstr;
using testing::loopbackServer;
using testing::readAll;
using testing::requestFor;

// gzip of empty deflate blocks only: `bytes` on the wire that decode to nothing.
std::string emptyBlocks(size_t bytes) {
  std::string out("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
  while (out.size() < bytes) out.append("\0\0\0\xff\xff", 5);
  return out;
}

// Serves /file (answering a Range itself, as 206, and gzip-encoded when asked by ?gzip) and
// records the headers that matter here.
struct rangeServer {
  rangeServer() {
    srv->Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu);
        seen.push_back(req.get_header_value("Range") + "|" +
                       req.get_header_value("Accept-Encoding"));
      }
      // The library would cut the body to the range itself.
      const_cast<httplib::Request&>(req).ranges.clear();
      std::string body = content;
      if (req.has_header("Range")) {
        res.status = 206;
        res.set_header("Content-Range", "bytes 4-9/10");
        body = body.substr(4);
      }
      if (req.has_param("gzip")) {
        res.set_header("Content-Encoding", "gzip");
        body = testing::gzipped(body);
      }
      res.set_content(body, "application/octet-stream");
    });
    srv->Get("/body", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.has_param("gzip")) res.set_header("Content-Encoding", "gzip");
      std::lock_guard lock(mu);
      res.set_content(bodies.at(req.get_param_value("name")), "application/octet-stream");
    });
    srv.start();
  }
  const std::string content = "0123456789";
  std::mutex mu;
  std::vector<std::string> seen;
  std::map<std::string, std::string> bodies;
  loopbackServer srv;
};

TEST(HttpRange, AsksForTheRestOfTheFileItselfAndKeepsTheAnswersRange) {
  rangeServer s;
  httpRequest req = requestFor(s.srv.url("/file"));
  req.rangeFrom = 4;
  auto res = httpClient().get(req);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status(), 206);
  EXPECT_EQ(res->header("Content-Range"), "bytes 4-9/10");
  EXPECT_EQ(readAll(*res).value_or("?"), "456789");

  auto whole = httpClient().get(requestFor(s.srv.url("/file")));
  ASSERT_TRUE(whole);
  EXPECT_EQ(readAll(*whole).value_or("?"), s.content);
  std::lock_guard lock(s.mu);
  EXPECT_EQ(s.seen, (std::vector<std::string>{"bytes=4-|identity", "|gzip"}));
}

TEST(HttpRange, AGzipAnswerLosesItsRangeOfEncodedBytes) {
  rangeServer s;
  httpRequest req = requestFor(s.srv.url("/file?gzip=1"));
  req.rangeFrom = 4;
  auto res = httpClient().get(req);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status(), 206);
  EXPECT_EQ(res->header("Content-Range"), "");
  EXPECT_EQ(readAll(*res).value_or("?"), "456789");
}

struct wireCase {
  const char* name;
  std::string body;
  bool gzip;
  int64_t maxWire;
  int64_t maxWithoutData;
  std::optional<std::string> decoded;  // nullopt: the read fails
  const char* failure;
};

TEST(HttpRange, BoundsTheBodyAsSent) {
  const std::string plain(100000, 'p');
  const std::vector<wireCase> cases = {
      {"plain within", plain, false, 100000, 0, plain, ""},
      {"plain past", plain, false, 99999, 0, std::nullopt, "body larger than 99999 bytes as sent"},
      {"gzip decodes past the bound", testing::gzipped(std::string(1 << 20, 'z')), true, 8192, 0,
       std::string(1 << 20, 'z'), ""},
      {"empty blocks past", emptyBlocks(300000), true, 200000, 0, std::nullopt,
       "body larger than 200000 bytes as sent"},
      {"empty blocks without data", emptyBlocks(300000), true, 0, 65536, std::nullopt,
       "more than 65536 bytes of body decoded to nothing"},
      {"plain is all data", plain, false, 0, 1000, plain, ""},
  };
  rangeServer s;
  {
    std::lock_guard lock(s.mu);
    for (const wireCase& c : cases) s.bodies[c.name] = c.body;
  }
  for (const wireCase& c : cases) {
    httpRequest req =
        requestFor(s.srv.url("/body?name=") + httplib::detail::encode_query_param(c.name) +
                   (c.gzip ? "&gzip=1" : ""));
    req.maxWireBytes = c.maxWire;
    req.maxWireBytesWithoutData = c.maxWithoutData;
    auto res = httpClient().get(req);
    ASSERT_TRUE(res) << c.name << ": " << res.error().message();
    const result<std::string> got = readAll(*res);
    if (c.decoded) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_TRUE(*got == *c.decoded) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_THAT(got.error().message(), HasSubstr(c.failure)) << c.name;
    }
  }
}

}  // namespace
}  // namespace ostrune
