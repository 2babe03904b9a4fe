#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "fixtures/test_pack_server.h"
#include "pack/commands.h"
#include "pack/notify.h"
#include "pack/publish.h"
#include "pack_workspace.h"

namespace ostrune::pack {
namespace {

// stop() reaches only a server whose accept loop has begun.
void waitUntilRunning(httplib::Server& server) {
  for (int i = 0; i < 60000 && !server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct received {
  std::string method, path, event, body;
  std::string envelopeThen;  // the pack's envelope as it stood when the message arrived
};

// A stand-in for the push engine's publisher on loopback: records each message and answers with
// the status it is told to.
class fakePublisher {
 public:
  explicit fakePublisher(std::string envelopePath = "") : envelopePath_(std::move(envelopePath)) {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      messages_.push_back({req.method, req.target, req.get_header_value("X-EventSource-Event"),
                           req.body, envelopePath_.empty() ? "" : readFile(envelopePath_)});
      res.status = status_;
      if (!firstAnswers_.empty()) {
        res.status = firstAnswers_.front();
        firstAnswers_.erase(firstAnswers_.begin());
      }
      if (status_ >= 300 && status_ < 400) res.set_header("Location", "/elsewhere");
      if (redis_) res.set_header("X-Ostrune-Channel", "redis");
      res.set_content("queued messages: 1\nactive subscribers: 3\n", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    waitUntilRunning(server_);
  }
  ~fakePublisher() {
    server_.stop();
    thread_.join();
  }
  std::string url(std::string_view path = "/pub") const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }
  void answer(int status) {
    std::lock_guard lock(mu_);
    status_ = status;
  }
  // The answers to the next messages, before the one answer() sets.
  void answerFirst(std::vector<int> statuses) {
    std::lock_guard lock(mu_);
    firstAnswers_ = std::move(statuses);
  }
  // Answers as the shipped publisher of a channel kept in Redis does.
  void sayRedis() {
    std::lock_guard lock(mu_);
    redis_ = true;
  }
  std::vector<received> messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }

 private:
  std::string envelopePath_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  int status_ = 201;
  std::vector<int> firstAnswers_;
  bool redis_ = false;
  std::vector<received> messages_;
};

using toolResult = ostrune::testing::binaryOutcome;
toolResult runTool(const std::vector<std::string>& args) {
  return ostrune::testing::runPackInProcess(args);
}

class Notify : public ostrune::testing::packWorkspace {
 protected:
  std::vector<std::string> publishArgs(int revision) {
    return {"publish",   "--mods",     dir / "mods", "--revision", std::to_string(revision),
            "--date",    "2025.01.31", "--key",      privateKey(), "--dir",
            dir / "pack"};
  }
  std::string envelopePath() { return dir / "pack/manifest-v2.json"; }
};

TEST_F(Notify, PostsTheEventAndItsDataToThePublisher) {
  ASSERT_EQ(runTool(publishArgs(1064)).exitCode, 0);
  fakePublisher publisher;
  struct {
    std::vector<std::string> options;
    std::string event, data;
  } cases[] = {
      {{"--dir", dir / "pack"}, "manifest_updated", "2025.01.31-r1064"},
      {{"--data", "hello\nworld", "--event", "manifest"}, "manifest", "hello\nworld"},
      {{"--data=", "--dir", dir / "pack"}, "manifest_updated", ""},  // --data wins, even empty
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"notify", publisher.url("/pub?id=pack")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const toolResult r = runTool(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The count is the fake publisher's, as nchan words it.
    EXPECT_NE(r.out.find("sent event " + c.event), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; active subscribers: 3"), std::string::npos) << r.out;
    const received got = publisher.messages().back();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.path, "/pub?id=pack");
    EXPECT_EQ(got.event, c.event);
    EXPECT_EQ(got.body, c.data);
  }
  EXPECT_EQ(publisher.messages().size(), std::size(cases));
}

TEST_F(Notify, FailsClearlyWhenThePublisherDoesNotTakeTheMessage) {
  ASSERT_EQ(runTool(publishArgs(1064)).exitCode, 0);
  fakePublisher publisher;
  std::string closedPort, closedAddress;
  {
    fakePublisher gone;
    closedPort = gone.url();
    closedAddress = closedPort.substr(7, closedPort.size() - 7 - 4);  // 127.0.0.1:PORT
  }
  struct {
    std::string url;
    int status;  // the publisher's answer
    std::string error;
    int exitCode;  // 2: a URL of the wrong form is a wrong command line
  } cases[] = {
      {publisher.url(), 403, "the publisher answered HTTP 403: queued messages: 1", 1},
      {publisher.url(), 500, "answered HTTP 500", 1},
      {publisher.url(), 302, "answered HTTP 302", 1},  // a redirect is not followed
      {closedPort, 201, "connection refused by " + closedAddress, 1},
      {"ftp://127.0.0.1/pub", 201, "not an http:// or https:// URL", 2},
      {"127.0.0.1:8090/pub", 201, "not an http:// or https:// URL", 2},
      {"http:///pub", 201, "needs a host", 2},
      {"http://127.0.0.1/a b", 201, "no spaces or control characters", 2},
  };
  for (const auto& c : cases) {
    publisher.answer(c.status);
    const toolResult r = runTool({"notify", c.url, "--dir", dir / "pack"});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.url << " " << c.status;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // In words, never the HTTP library's names for its errors.
    EXPECT_EQ(r.err.find("Connection\n"), std::string::npos) << r.err;
  }
  // Each of the three answers above reached the publisher; the rest never left the tool.
  EXPECT_EQ(publisher.messages().size(), 3u);

  // https checks the publisher's certificate: one that no trusted authority signed is refused.
  std::filesystem::create_directories(dir / "certs");
  ostrune::testing::testPackServer selfSigned(ostrune::testing::testPackServer::scheme::https,
                                              dir / "certs");
  const toolResult untrusted = runTool({"notify", selfSigned.origin() + "/pub", "--data", "x"});
  EXPECT_EQ(untrusted.exitCode, 1);
  EXPECT_NE(untrusted.err.find("the publisher's certificate is not trusted"), std::string::npos)
      << untrusted.err;
  EXPECT_EQ(untrusted.err.find("SSLServerVerification"), std::string::npos) << untrusted.err;

  const toolResult noData = runTool({"notify", publisher.url()});
  EXPECT_EQ(noData.exitCode, 2);
  EXPECT_NE(noData.err.find("--dir or --data is required"), std::string::npos) << noData.err;
  const toolResult noPack = runTool({"notify", publisher.url(), "--dir", dir / "nothing"});
  EXPECT_EQ(noPack.exitCode, 1);
  EXPECT_NE(noPack.err.find("manifest-v2.json"), std::string::npos) << noPack.err;
  const toolResult badEvent =
      runTool({"notify", publisher.url(), "--data", "x", "--event", "a\r\nX-Other: 1"});
  EXPECT_EQ(badEvent.exitCode, 2);
  EXPECT_NE(badEvent.err.find("one line of text"), std::string::npos) << badEvent.err;
}

TEST_F(Notify, GivesUpOnAPublisherThatNeverAnswers) {
  httplib::Server silent;
  std::mutex release;
  std::unique_lock held(release);
  silent.Post(".*", [&](const httplib::Request&, httplib::Response&) {
    std::lock_guard wait(release);  // held until the client has given up
  });
  const int port = silent.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { silent.listen_after_bind(); });
  waitUntilRunning(silent);
  notifyRequest request;
  request.url = fmt::format("http://127.0.0.1:{}/pub", port);
  request.data = "x";
  request.timeout = std::chrono::seconds(1);
  const result<publisherAnswer> answer = sendNotify(request);
  held.unlock();
  silent.stop();
  serving.join();
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().message().find(
                fmt::format("the publisher at 127.0.0.1:{} did not answer within 1s", port)),
            std::string::npos)
      << answer.error().message();
}

TEST_F(Notify, PublishNotifiesOnlyOnceTheNewEnvelopeIsInPlace) {
  fakePublisher publisher(envelopePath());
  std::vector<std::string> args = publishArgs(1064);
  args.insert(args.end(), {"--notify", publisher.url()});
  const toolResult first = runTool(args);
  ASSERT_EQ(first.exitCode, 0) << first.err;

  writeModJar(dir / "mods", "alpha.jar", "alpha changed");
  args = publishArgs(1065);
  args.insert(args.end(), {"--notify", publisher.url()});
  const toolResult second = runTool(args);
  ASSERT_EQ(second.exitCode, 0) << second.err;

  const std::vector<received> got = publisher.messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].event, "manifest_updated");
  EXPECT_EQ(got[1].body, "2025.01.31-r1065");
  // When the message arrived, the envelope already was the new one.
  EXPECT_EQ(got[1].envelopeThen, readFile(envelopePath()));
  EXPECT_NE(got[1].envelopeThen, got[0].envelopeThen);

  // A refused publish sends nothing; a refused address publishes nothing.
  args = publishArgs(1064);
  args.insert(args.end(), {"--notify", publisher.url()});
  EXPECT_EQ(runTool(args).exitCode, 1);
  writeModJar(dir / "mods", "alpha.jar", "alpha again");
  args = publishArgs(1066);
  args.insert(args.end(), {"--notify", "ftp://127.0.0.1/pub"});
  const toolResult badURL = runTool(args);
  EXPECT_EQ(badURL.exitCode, 2);
  EXPECT_NE(badURL.err.find("not an http"), std::string::npos) << badURL.err;
  EXPECT_EQ(publisher.messages().size(), 2u);
  EXPECT_NE(readFile(envelopePath()), "");
  EXPECT_EQ(readFile(envelopePath()), got[1].envelopeThen);

  // Published, but the publisher refused: the exit code of its own says so, and the pack stays
  // published.
  publisher.answer(403);
  args = publishArgs(1066);
  args.insert(args.end(), {"--notify", publisher.url()});
  const toolResult refused = runTool(args);
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_NE(refused.out.find("published revision 1066"), std::string::npos) << refused.out;
  EXPECT_NE(refused.err.find("published, but the notification failed"), std::string::npos)
      << refused.err;
  EXPECT_NE(readFile(envelopePath()), got[1].envelopeThen);
}

TEST_F(Notify, TriesAgainWhileThePublisherDoesNotTakeTheMessageForNow) {
  fakePublisher publisher;
  struct {
    std::vector<int> first;  // the answers before 201
    std::vector<std::string> options;
    int exitCode;
    size_t messages;  // that reached the publisher
    size_t retries;   // "trying again" lines
    std::string said;
  } cases[] = {
      {{503, 503}, {}, 0, 3, 2, "sent event manifest_updated"},
      {{502, 504, 503}, {"--retry-for", "1m"}, 0, 4, 3, "sent event manifest_updated"},
      {std::vector<int>(100, 503),
       {"--retry-for", "1s"},
       1,
       0,
       0,
       "the publisher answered HTTP 503"},
      {{503}, {"--retry-for", "0"}, 1, 1, 0, "the publisher answered HTTP 503"},
      // Not a passing state: a refusal, an error of its own or a redirect is not tried again.
      {{403}, {}, 1, 1, 0, "the publisher answered HTTP 403"},
      {{500}, {}, 1, 1, 0, "the publisher answered HTTP 500"},
      {{302}, {}, 1, 1, 0, "the publisher answered HTTP 302"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said + " after " + std::to_string(c.first.size()) + " answers");
    const size_t before = publisher.messages().size();
    publisher.answerFirst(c.first);
    std::vector<std::string> args = {"notify", publisher.url(), "--data", "x"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const toolResult r = runTool(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
    size_t retries = 0;
    for (size_t at = 0; (at = r.err.find("; trying again in ", at)) != std::string::npos; ++at) {
      ++retries;
    }
    if (c.messages == 0) {
      // Tried for the whole second, then gave up saying how often.
      EXPECT_GE(publisher.messages().size() - before, 2u);
      EXPECT_NE(r.err.find(" times over 1s)"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("tried 1 times"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(publisher.messages().size() - before, c.messages);
      EXPECT_EQ(retries, c.retries) << r.err;
    }
    publisher.answerFirst({});
  }
  const toolResult badRetry =
      runTool({"notify", publisher.url(), "--data", "x", "--retry-for", "soon"});
  EXPECT_EQ(badRetry.exitCode, 2);
  EXPECT_NE(badRetry.err.find("--retry-for \"soon\""), std::string::npos) << badRetry.err;
}

TEST_F(Notify, ASpreadGoesIntoTheDataAndIsAtMostFiveMinutes) {
  ASSERT_EQ(runTool(publishArgs(1064)).exitCode, 0);
  fakePublisher publisher;
  struct {
    std::vector<std::string> options;
    std::string body;  // empty: refused, nothing sent
    std::string said;
    int exitCode = 0;
  } cases[] = {
      {{"--data", "v", "--spread", "30s"}, "v spread=30s", "with data \"v spread=30s\""},
      {{"--dir", dir / "pack", "--spread", "2m"}, "2025.01.31-r1064 spread=120s", ""},
      {{"--data", "", "--spread", "5m"}, "spread=300s", ""},
      {{"--data", "v", "--spread", "0"}, "v", ""},
      {{"--data", "v", "--spread", "301s"}, "", "--spread 301s: daemons wait at most 5m", 1},
      {{"--data", "v", "--spread", "1h"}, "", "daemons wait at most 5m", 1},
      // Not a wait at all: a wrong command line.
      {{"--data", "v", "--spread", "soon"}, "", "--spread \"soon\": not a whole number", 2},
  };
  for (const auto& c : cases) {
    const size_t before = publisher.messages().size();
    std::vector<std::string> args = {"notify", publisher.url()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const toolResult r = runTool(args);
    SCOPED_TRACE(c.options.back());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.body.empty()) {
      EXPECT_EQ(publisher.messages().size(), before);
    } else {
      EXPECT_EQ(publisher.messages().back().body, c.body);
    }
    EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
  }

  writeModJar(dir / "mods", "alpha.jar", "alpha changed");
  std::vector<std::string> args = publishArgs(1065);
  args.insert(args.end(), {"--notify", publisher.url(), "--spread", "30s"});
  const toolResult published = runTool(args);
  ASSERT_EQ(published.exitCode, 0) << published.err;
  EXPECT_EQ(publisher.messages().back().body, "2025.01.31-r1065 spread=30s");

  // A spread without a notify would do nothing: said before anything is published.
  writeModJar(dir / "mods", "alpha.jar", "alpha once more");
  const std::string envelope = readFile(envelopePath());
  args = publishArgs(1066);
  args.insert(args.end(), {"--spread", "30s"});
  const toolResult alone = runTool(args);
  EXPECT_EQ(alone.exitCode, 1);
  EXPECT_NE(alone.err.find("go with --notify URL"), std::string::npos) << alone.err;
  EXPECT_EQ(readFile(envelopePath()), envelope);
}

TEST_F(Notify, TheSubscriberCountOfARedisChannelIsNotShownAsOpenStreams) {
  fakePublisher publisher;
  publisher.sayRedis();
  const toolResult r = runTool({"notify", publisher.url(), "--data", "x"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("active subscribers"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the subscriber count of a Redis channel is not the number of open streams"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace ostrune::pack
