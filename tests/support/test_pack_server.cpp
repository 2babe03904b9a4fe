#include "support/test_pack_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/test_gzip.h"
#include "support/test_support.h"
#include "support/tls_server.h"

namespace ostrune::testing {
namespace {

constexpr size_t kProviderChunk = 64 * 1024;
// Not a type that the server compresses by itself: what goes on the wire is what the test chose.
constexpr const char* kContentType = "application/octet-stream";

}  // namespace

struct testPackServer::state {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  std::string scheme;
  std::string caFile;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::string manifest;
  bool hasManifest = false;
  std::map<std::string, std::string> files;
  std::map<std::string, serverFault> faults;
  std::vector<recordedRequest> requests;
  std::function<void(const recordedRequest&)> hook;
  bool stalled = false;
  bool released = false;
  bool stopping = false;

  void handle(const httplib::Request& req, httplib::Response& res);
  void stallingBody(httplib::Response& res, std::string body, int64_t stallAfter);
};

void testPackServer::state::handle(const httplib::Request& req, httplib::Response& res) {
  recordedRequest r{req.path, {}};
  for (const auto& [name, value] : req.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    r.headers.emplace(lower, value);
  }
  std::function<void(const recordedRequest&)> hookNow;
  {
    std::lock_guard<std::mutex> lock(mu);
    hookNow = hook;
  }
  if (hookNow) hookNow(r);

  std::string body;
  bool found = false;
  serverFault fault;
  {
    std::lock_guard<std::mutex> lock(mu);
    requests.push_back(r);
    if (req.path == config::kManifestPath) {
      found = hasManifest;
      body = manifest;
    } else if (auto it = files.find(req.path); it != files.end()) {
      found = true;
      body = it->second;
    }
    if (auto it = faults.find(req.path); it != faults.end()) fault = it->second;
  }

  if (fault.status != 200) {
    res.status = fault.status;
    if (!fault.location.empty()) res.set_header("Location", fault.location);
    return;
  }
  if (!found) {
    res.status = 404;
    return;
  }
  body.resize(body.size() - static_cast<size_t>(
                                std::min<int64_t>(fault.missingBytes, static_cast<int64_t>(body.size()))));
  body.append(static_cast<size_t>(fault.extraBytes), 'x');
  res.status = 200;
  if (fault.gzip) {
    res.set_header("Content-Encoding", "gzip");
    body = gzipped(body);
  }
  if (fault.bombZeros > 0) {
    res.set_header("Content-Encoding", "gzip, gzip");
    body = gzippedZeros(static_cast<size_t>(fault.bombZeros), 2);
  }
  if (fault.stallAfter >= 0) {
    stallingBody(res, std::move(body), fault.stallAfter);
  } else {
    res.set_content(body, kContentType);
  }
}

void testPackServer::state::stallingBody(httplib::Response& res, std::string body,
                                         int64_t stallAfter) {
  auto content = std::make_shared<std::string>(std::move(body));
  const auto stallAt = static_cast<size_t>(stallAfter);
  res.set_content_provider(
      content->size(), kContentType,
      [this, content, stallAt](size_t offset, size_t length, httplib::DataSink& sink) {
        if (offset >= stallAt) {
          std::unique_lock<std::mutex> lock(mu);
          stalled = true;
          cv.notify_all();
          cv.wait(lock, [&] { return released || stopping; });
          if (stopping) return false;
        }
        size_t end = offset + std::min(length, kProviderChunk);
        if (offset < stallAt) end = std::min(end, stallAt);
        return sink.write(content->data() + offset, end - offset);
      });
}

testPackServer::testPackServer(scheme s, const std::string& certDir)
    : state_(std::make_shared<state>()) {
  if (s == scheme::https) {
    state_->caFile = certDir + "/test-pack-server-ca.pem";
    state_->server = makeTLSServer(state_->caFile);
    state_->scheme = "https";
  } else {
    state_->server = std::make_unique<httplib::Server>();
    state_->scheme = "http";
  }
  // A bound on how long an idle kept-alive connection can hold up the server's end.
  state_->server->set_keep_alive_timeout(1);
  state* st = state_.get();
  state_->server->Get(".*", [st](const httplib::Request& req, httplib::Response& res) {
    st->handle(req, res);
  });
  state_->port = state_->server->bind_to_any_port("127.0.0.1");
  if (state_->port <= 0) throw std::runtime_error("cannot bind the test pack server");
  state_->thread = std::thread([st] { st->server->listen_after_bind(); });
  // stop() reaches only a server whose accept loop has begun: a test that asks nothing of the
  // server would otherwise leave the thread in accept() and the destructor waiting for ever.
  for (int i = 0; i < 60000 && !state_->server->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

testPackServer::~testPackServer() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  state_->server->stop();
  state_->thread.join();
}

std::string testPackServer::origin() const {
  return state_->scheme + "://127.0.0.1:" + std::to_string(state_->port);
}

int testPackServer::port() const { return state_->port; }
const std::string& testPackServer::caFile() const { return state_->caFile; }

void testPackServer::setManifest(std::string envelope) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->manifest = std::move(envelope);
  state_->hasManifest = true;
}

void testPackServer::setFile(const std::string& path, std::string content) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->files[path] = std::move(content);
}

void testPackServer::setFault(std::string_view path, serverFault fault) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->faults[std::string(path)] = std::move(fault);
  state_->stalled = false;
  state_->released = false;
}

void testPackServer::clearFault(std::string_view path) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->faults.erase(std::string(path));
}

void testPackServer::onRequest(std::function<void(const recordedRequest&)> hook) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->hook = std::move(hook);
}

std::vector<recordedRequest> testPackServer::requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->requests;
}

size_t testPackServer::requestCount(std::string_view path) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return static_cast<size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                           [&](const recordedRequest& r) { return r.path == path; }));
}

void testPackServer::waitStalled() {
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->stalled; });
}

void testPackServer::release() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->released = true;
  }
  state_->cv.notify_all();
}

}  // namespace ostrune::testing
