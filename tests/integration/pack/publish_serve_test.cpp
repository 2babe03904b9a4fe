#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "fixtures/test_jars.h"
#include "pack/keys.h"
#include "pack/pack_server.h"
#include "pack/publish.h"
#include "pack_workspace.h"

namespace ostrune::pack {
namespace {

class PublishedPack : public ostrune::testing::packWorkspace {
 protected:
  void SetUp() override {
    packWorkspace::SetUp();
    ASSERT_TRUE(publish(1064));
  }

  // Can be called again after changing mods; the result is returned unchecked so that tests can
  // examine refusals too.
  result<publishResult> publish(int64_t revision) {
    return publishPack({{dir / "mods", revision, "2025.01.31"}, privateKey(), dir / "pack"});
  }
};

TEST_F(PublishedPack, LaysOutTheEnvelopeAndEveryJarUnderItsDigest) {
  const std::string digest = ostrune::testing::fileSHA256(alpha);
  EXPECT_EQ(readFile(dir / "pack/mods-v2/" + digest + "/alpha.jar"), readFile(alpha));
  result<std::string> der = readPublicKey(publicKey());
  ASSERT_TRUE(der);
  // Verified with the public key of the pair that signed it, so this covers the signature as well
  // as the contents.
  result<manifest> m = verifyEnvelope(readFile(dir / "pack/manifest-v2.json"), *der);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Version, "2025.01.31-r1064");

  // Publishing the same pack again copies nothing and changes nothing.
  result<publishResult> again = publish(1064);
  ASSERT_TRUE(again) << again.error().message();
  // The jar already lies under its digest, so there is nothing to copy.
  EXPECT_EQ(again->copied, 0);
}

TEST_F(PublishedPack, RefusesARevisionThatClientsWouldTakeForARollback) {
  writeModJar(dir / "mods", "alpha.jar", "alpha changed");
  // Skipping 1065 lets the loop try a number that is lower than the published one but was never
  // used.
  ASSERT_TRUE(publish(1066));
  const std::string envelope = readFile(dir / "pack/manifest-v2.json");
  for (int64_t revision : {1065, 1066}) {  // lower, and the same with other contents
    // The new label matters for 1066: the same revision with the same contents would be accepted,
    // as the test above shows.
    writeModJar(dir / "mods", "alpha.jar", fmt::format("alpha {}", revision));
    result<publishResult> refused = publish(revision);
    ASSERT_FALSE(refused) << revision;
    EXPECT_THAT(refused.error().message(), HasSubstr("already holds revision 1066"))
        << refused.error().message();
  }
  // A refused publish must leave the signed envelope exactly as it was.
  EXPECT_EQ(readFile(dir / "pack/manifest-v2.json"), envelope);
}

// Collects an event stream on its own thread until told to stop.
class streamReader {
 public:
  explicit streamReader(int port) : client_("127.0.0.1", port) {
    client_.set_read_timeout(std::chrono::seconds(60));
    // Get blocks for as long as the stream is open, so it needs a thread of its own while the test
    // goes on.
    thread_ = std::thread([this] {
      client_.Get(
          "/api/client-pack/events", {{"Accept", "text/event-stream"}},
          [this](const httplib::Response& r) {
            // The callbacks run on the reader's thread while the test reads the same fields.
            std::lock_guard lock(mu_);
            contentType_ = r.get_header_value("Content-Type");
            framing_ = r.get_header_value("Transfer-Encoding") + "|" +
                       r.get_header_value("Content-Length");
            // Returning false here or in the callback below would cancel the request.
            return true;
          },
          [this](const char* data, size_t n) {
            std::lock_guard lock(mu_);
            text_.append(data, n);
            grew_.notify_all();
            return true;
          });
      // Reached once Get returns, whether the stream ended or never opened. Waking the waiters now
      // spares them the full 60 seconds.
      std::lock_guard lock(mu_);
      ended_ = true;
      grew_.notify_all();
    });
  }
  ~streamReader() {
    // Makes the blocked Get return; without it, the join would wait until the server ended the
    // stream.
    client_.stop();
    thread_.join();
  }
  // Waits (bounded, so that a broken server fails the test instead of hanging it) until the
  // stream holds `wanted`.
  bool waitFor(const std::string& wanted) {
    std::unique_lock lock(mu_);
    // The wait also ends when the stream does, so the text is searched once more: an ended stream
    // without the wanted text gives false.
    return grew_.wait_for(lock, std::chrono::seconds(60), [&] {
      return ended_ || text_.find(wanted) != std::string::npos;
    }) && text_.find(wanted) != std::string::npos;
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  std::string contentType() {
    std::lock_guard lock(mu_);
    return contentType_;
  }
  // Transfer-Encoding and Content-Length, joined by "|".
  std::string framing() {
    std::lock_guard lock(mu_);
    return framing_;
  }

 private:
  // Guards the text, the two header fields and ended_.
  std::mutex mu_;
  std::condition_variable grew_;
  std::string text_;
  std::string contentType_;
  std::string framing_;
  bool ended_ = false;
  httplib::Client client_;
  std::thread thread_;
};

// No port is set in the options, so tests ask the running server for the one it listens on.
class ServedPack : public PublishedPack {
 protected:
  void SetUp() override {
    PublishedPack::SetUp();
    serveOptions options;
    options.dir = dir / "pack";
    // A short interval lets a new envelope be noticed within moments of the publish.
    options.pollInterval = std::chrono::milliseconds(20);
    // Called from the server's threads, hence the lock around the shared vector.
    options.log = [this](std::string_view line) {
      std::lock_guard lock(logMu);
      log.emplace_back(line);
    };
    result<std::unique_ptr<packServer>> started = packServer::start(std::move(options));
    ASSERT_TRUE(started) << started.error().message();
    server = std::move(*started);
  }

  // Declared before the server so that they outlive it: its threads log until it has stopped.
  std::mutex logMu;
  std::vector<std::string> log;
  std::unique_ptr<packServer> server;
};

TEST_F(ServedPack, AnswersTheManifestAndModFilesFromThePackDirectory) {
  httplib::Client client("127.0.0.1", server->port());
  auto manifestAnswer = client.Get("/api/client-pack/manifest-v2");
  ASSERT_TRUE(manifestAnswer);
  EXPECT_EQ(manifestAnswer->status, 200);
  EXPECT_EQ(manifestAnswer->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(manifestAnswer->body, readFile(dir / "pack/manifest-v2.json"));

  const std::string digest = ostrune::testing::fileSHA256(alpha);
  auto jar = client.Get("/client-pack/mods-v2/" + digest + "/alpha.jar");
  ASSERT_TRUE(jar);
  EXPECT_EQ(jar->status, 200);
  EXPECT_EQ(jar->body, readFile(alpha));

  // Lies beside the pack directory. From a digest directory, three steps up lead through mods-v2
  // and pack to this folder, so the first path below would reach it if the encoded slashes were
  // followed.
  ostrune::testing::writeFile(dir / "secret.jar", "outside the pack directory");
  for (const std::string& path : {
           "/client-pack/mods-v2/" + digest + "/..%2F..%2F..%2Fsecret.jar",
           "/client-pack/mods-v2/" + digest + "/%2e%2e",
           "/client-pack/mods-v2/" + digest + "/beta.jar",  // beta lies under its own digest
           "/client-pack/mods-v2/" + std::string(64, 'A') + "/alpha.jar",
           std::string("/client-pack/mods-v2/../manifest-v2.json"),
       }) {
    // An unusable path gets the same 404 as a missing file.
    auto answer = client.Get(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 404) << path;
  }
  // Each request came on a connection of its own, so the server's threads may log them in any
  // order.
  std::lock_guard lock(logMu);
  EXPECT_THAT(log, Contains(HasSubstr("GET /api/client-pack/manifest-v2 200")));
}

TEST_F(ServedPack, AnswersTheRangeOfAJarThatARequestAsksFor) {
  const std::string whole = readFile(alpha);
  const int64_t n = static_cast<int64_t>(whole.size());
  const std::string path =
      "/client-pack/mods-v2/" + ostrune::testing::fileSHA256(alpha) + "/alpha.jar";
  struct rangeCase {
    std::string range;
    int status;
    std::string contentRange;
    std::string body;
  };
  const auto bytes = [&](int64_t first, int64_t last) {
    return fmt::format("bytes {}-{}/{}", first, last, n);
  };
  const std::vector<rangeCase> cases = {
      {"", 200, "", whole},
      {"bytes=10-", 206, bytes(10, n - 1), whole.substr(10)},
      {"bytes=0-4", 206, bytes(0, 4), whole.substr(0, 5)},
      {"bytes=5-99999999", 206, bytes(5, n - 1), whole.substr(5)},
      {"bytes=-5", 206, bytes(n - 5, n - 1), whole.substr(static_cast<size_t>(n - 5))},
      {fmt::format("bytes={}-", n - 1), 206, bytes(n - 1, n - 1),
       whole.substr(static_cast<size_t>(n - 1))},
      {fmt::format("bytes={}-", n), 416, fmt::format("bytes */{}", n), ""},
      {"bytes=1-2,5-6", 200, "", whole},
  };
  httplib::Client client("127.0.0.1", server->port());
  for (const rangeCase& c : cases) {
    httplib::Headers headers;
    if (!c.range.empty()) headers.emplace("Range", c.range);
    auto answer = client.Get(path, headers);
    ASSERT_TRUE(answer) << c.range;
    EXPECT_EQ(answer->status, c.status) << c.range;
    EXPECT_EQ(answer->get_header_value("Content-Range"), c.contentRange) << c.range;
    EXPECT_EQ(answer->get_header_value("Accept-Ranges"), "bytes") << c.range;
    EXPECT_TRUE(answer->body == c.body) << c.range << ": " << answer->body.size() << " bytes";
  }
  // A jar's line counts the bytes that went out.
  std::lock_guard lock(logMu);
  EXPECT_THAT(log, Contains(HasSubstr(fmt::format("GET {} 206 {} bytes", path, n - 10))));
  EXPECT_THAT(log, Contains(HasSubstr(fmt::format("GET {} 416 0 bytes", path))));
}

TEST_F(ServedPack, AnnouncesAChangedEnvelopeOnTheEventStream) {
  streamReader stream(server->port());
  // The first keep-alive proves that the stream is open. Publishing earlier could send the event
  // before there was anyone to receive it.
  ASSERT_TRUE(stream.waitFor(": keep-alive\n")) << stream.text();
  EXPECT_EQ(stream.contentType(), "text/event-stream");
  // Neither chunked nor of a fixed length: the body ends with the connection.
  EXPECT_EQ(stream.framing(), "|");

  writeModJar(dir / "mods", "beta.jar", "beta changed");
  ASSERT_TRUE(publish(1065));
  EXPECT_TRUE(stream.waitFor("event: manifest_updated\ndata: 2025.01.31-r1065\n\n"))
      << stream.text();

  // One line for the change, with how many streams were told.
  const std::string told =
      "manifest-v2.json changed (2025.01.31-r1065): manifest_updated sent to 1 open event stream";
  // Takes the lock anew on each call, so the server can go on logging between two polls.
  const auto logged = [&] {
    std::lock_guard lock(logMu);
    return std::count_if(log.begin(), log.end(), [&](const std::string& line) {
      return line.find(told) != std::string::npos;
    });
  };
  // The log line may come later than the event itself, so this polls for up to 1000 times 10 ms,
  // or 10 seconds.
  for (int i = 0; i < 1000 && logged() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Exactly one: a second line would mean that the same change was announced twice.
  EXPECT_EQ(logged(), 1);
}

TEST_F(ServedPack, ASecondServerOnATakenPortIsRefused) {
  serveOptions options;
  options.dir = dir / "pack";
  // The port the fixture's server already holds, so the conflict is certain.
  options.port = server->port();
  result<std::unique_ptr<packServer>> second = packServer::start(std::move(options));
  ASSERT_FALSE(second) << "both servers listen on port " << server->port();
  EXPECT_THAT(second.error().message(),
              HasSubstr(fmt::format("cannot listen on 127.0.0.1:{}: port {} is already in use",
                                    server->port(), server->port())))
      << second.error().message();
  // The first one still answers.
  httplib::Client client("127.0.0.1", server->port());
  auto answer = client.Get("/api/client-pack/manifest-v2");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST_F(ServedPack, AnswersRequestsWhileMoreStreamsAreOpenThanItHasWorkers) {
  // With 4 cores this gives 16 streams, with 16 cores 24. hardware_concurrency may return 0, and
  // the lower bound of 8 then still gives 16.
  const size_t count = std::max(8u, std::thread::hardware_concurrency()) + 8;
  std::vector<std::unique_ptr<streamReader>> streams;
  for (size_t i = 0; i < count; ++i) {
    streams.push_back(std::make_unique<streamReader>(server->port()));
  }
  const auto opened = [this] {
    std::lock_guard lock(logMu);
    return std::count_if(log.begin(), log.end(), [](const std::string& line) {
      return line.find("event stream opened") != std::string::npos;
    });
  };
  // Waits up to 60 seconds for the last stream to open. The cast matches the signed type that
  // count_if returns.
  for (int i = 0; i < 6000 && opened() < static_cast<std::ptrdiff_t>(count); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(opened(), static_cast<std::ptrdiff_t>(count));

  httplib::Client client("127.0.0.1", server->port());
  // If the open streams held up all the workers, this request would fail after 10 seconds instead
  // of hanging.
  client.set_read_timeout(std::chrono::seconds(10));
  auto answer = client.Get("/api/client-pack/manifest-v2");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The streams must be served too, not just accepted.
  for (auto& s : streams) EXPECT_TRUE(s->waitFor(": keep-alive\n"));
}

// Starts its own server, since the fixture that serves the pack leaves the stream limit at its
// default.
TEST_F(PublishedPack, RefusesAStreamOverTheLimitUntilAnotherEnds) {
  serveOptions options;
  options.dir = dir / "pack";
  // 20 ms also leaves room for about 25 keep-alives in the 500 ms pause between rounds.
  options.keepAliveInterval = std::chrono::milliseconds(20);  // a closed stream is noticed soon
  options.maxStreams = 2;
  result<std::unique_ptr<packServer>> server = packServer::start(std::move(options));
  ASSERT_TRUE(server) << server.error().message();
  httplib::Client client("127.0.0.1", (*server)->port());
  client.set_read_timeout(std::chrono::seconds(10));
  // The second round can open its two streams only if the first round's places were given back.
  for (int round = 0; round < 2; ++round) {
    {
      // The readers live in an inner scope, so their destructors close both connections before the
      // pause.
      streamReader first((*server)->port());
      streamReader second((*server)->port());
      // Both streams must be open before the third request, or it could take a free place instead
      // of being refused.
      ASSERT_TRUE(first.waitFor(": keep-alive\n")) << round;
      ASSERT_TRUE(second.waitFor(": keep-alive\n")) << round;
      auto refused = client.Get("/api/client-pack/events");
      ASSERT_TRUE(refused) << round;
      EXPECT_EQ(refused->status, 503) << round;
      EXPECT_EQ(refused->get_header_value("Retry-After"), "5") << round;
    }
    // Both readers have left; their streams end at the next keep-alive and free their places.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

TEST_F(ServedPack, StopEndsOpenEventStreams) {
  streamReader stream(server->port());
  ASSERT_TRUE(stream.waitFor(": keep-alive\n"));
  // The reader is still connected here, so the server has to end the stream itself. If it did not,
  // the test would hang at this call, as there is no expectation after it.
  server->stop();  // returns only once the stream's worker has let go
}

namespace {

// A raw loopback connection to the server, for clients that send their request head slowly.
class rawClient {
 public:
  explicit rawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~rawClient() { ::close(fd_); }
  rawClient(const rawClient&) = delete;
  rawClient& operator=(const rawClient&) = delete;
  bool connected() const { return connected_; }
  bool send(std::string_view text) const {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Whether the server has closed its side (or answered), waiting up to `wait`.
  bool ended(std::chrono::milliseconds wait) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }
  // What the server sent until it closed, at most `limit` bytes.
  std::string received(size_t limit = 4096) const {
    std::string out(limit, '\0');
    size_t got = 0;
    for (ssize_t n; got < limit && (n = ::recv(fd_, out.data() + got, limit - got, 0)) > 0;) {
      got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace

TEST_F(ServedPack, SlowRequestHeadsDelayNoOneAndAreCutAtTheirDeadline) {
  constexpr int kSlow = 16;
  std::vector<std::unique_ptr<rawClient>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<rawClient>(server->port()));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send("GET /api/client-pack/manifest-v2 HTTP/1.1\r\nHost: x\r\n"));
  }
  // A header line from each every 3 s, far inside any per-read time-out, until told to stop.
  std::mutex mu;
  std::condition_variable stop;
  bool stopping = false;
  std::thread dribble([&] {
    std::unique_lock lock(mu);
    for (int line = 0; !stop.wait_for(lock, std::chrono::seconds(3), [&] { return stopping; });
         ++line) {
      for (auto& c : slow) (void)c->send(fmt::format("X-Line: {}\r\n", line));
    }
  });

  httplib::Client client("127.0.0.1", server->port());
  client.set_read_timeout(std::chrono::seconds(60));
  auto answer = client.Get("/api/client-pack/manifest-v2");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // Answered before any slow head reached its deadline: every slow client is still connected.
  for (auto& c : slow) EXPECT_FALSE(c->ended(std::chrono::milliseconds(0)));

  // Still sending, each is cut once its head has taken the whole deadline.
  for (auto& c : slow) EXPECT_TRUE(c->ended(std::chrono::seconds(60)));
  for (auto& c : slow) EXPECT_EQ(c->received(), "");
  {
    std::lock_guard lock(mu);
    stopping = true;
  }
  stop.notify_all();
  dribble.join();
  std::lock_guard lock(logMu);
  EXPECT_THAT(log, Contains(HasSubstr("cut: the request head was not complete within 10s")));
}

TEST_F(PublishedPack, RefusesAConnectionOverTheCapUntilAnotherEnds) {
  serveOptions options;
  options.dir = dir / "pack";
  options.maxConnections = 2;
  result<std::unique_ptr<packServer>> server = packServer::start(std::move(options));
  ASSERT_TRUE(server) << server.error().message();
  auto first = std::make_unique<rawClient>((*server)->port());
  rawClient second((*server)->port());
  ASSERT_TRUE(first->send("GET /api/client-pack/manifest-v2 HTTP/1.1\r\n"));
  ASSERT_TRUE(second.send("GET /api/client-pack/manifest-v2 HTTP/1.1\r\n"));
  rawClient third((*server)->port());
  ASSERT_TRUE(third.ended(std::chrono::seconds(60)));
  EXPECT_THAT(third.received(), StartsWith("HTTP/1.1 503 Service Unavailable\r\n"));

  first.reset();  // its place frees once the server has seen it go
  httplib::Client client("127.0.0.1", (*server)->port());
  client.set_read_timeout(std::chrono::seconds(10));
  int status = 0;
  for (int i = 0; i < 600 && status != 200; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto answer = client.Get("/api/client-pack/manifest-v2");
    status = answer ? answer->status : 0;
  }
  EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace ostrune::pack
