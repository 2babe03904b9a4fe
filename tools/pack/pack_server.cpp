#include "pack/pack_server.h"

#include <httplib.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/config.h"
#include "base/fileio.h"
#include "base/path.h"
#include "base/timefmt.h"
#include "pack/byte_range.h"
#include "pack/connection_guard.h"
#include "pack/envelope_watch.h"
#include "pack/pack_dir.h"
#include "pack/serve_threads.h"
#include "signed/manifest.h"

namespace ostrune::pack {
namespace {

constexpr size_t kChunk = 1 << 16;
constexpr std::string_view kModFilesPrefix = "/client-pack/mods-v2/";

// As many request workers as cpp-httplib's own pool would have.
size_t requestWorkers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::max<size_t>(8, cores > 0 ? cores - 1 : 0);
}

// One listener per address: the library's default (SO_REUSEPORT) lets a second server bind the
// same port and share its connections without a word.
void listenerSocketOptions(int fd) {
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

// The server library says only that it could not bind; one attempt of our own finds out why.
std::string whyCannotListen(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    return fmt::format("the host name {} is not known", host);
  }
  int code = 0;
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) {
    code = errno;
  } else {
    listenerSocketOptions(fd);
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0) code = errno;
    ::close(fd);
  }
  freeaddrinfo(found);
  switch (code) {
    case EADDRINUSE:
      return fmt::format("port {} is already in use on {} (another server listens there)", port,
                         host);
    case EADDRNOTAVAIL:
      return fmt::format("{} is not an address of this machine", host);
    case EACCES:
      return fmt::format("port {} needs privileges that this user does not have", port);
    case 0:
      return "the port could not be opened";
    default:
      return std::strerror(code);
  }
}

}  // namespace

struct packServer::impl {
  serveOptions options;
  std::unique_ptr<httplib::Server> http;
  std::unique_ptr<envelopeWatch> watch;
  std::unique_ptr<connectionGuard> guard;  // made once the port is known, before the accept loop
  std::thread listener;
  std::thread announcer;  // logs each change as the streams are told of it
  // Made by the server on its listening thread once the accept loop begins.
  std::atomic<serveThreads*> threads{nullptr};
  std::mutex logMu;
  int port = 0;

  // "ADDRESS METHOD PATH", as a request's log line names it.
  static std::string requestOf(const httplib::Request& req) {
    return fmt::format("{} {} {}", req.remote_addr, req.method, req.path);
  }

  void logLine(const std::string& request, int status, std::string_view what) {
    if (!options.log) return;
    const std::string line = fmt::format(
        "[{}] {} {} {}", formatLogTime(std::chrono::system_clock::now()), request, status, what);
    std::lock_guard lock(logMu);
    options.log(line);
  }
  void logLine(const httplib::Request& req, int status, std::string_view what) {
    logLine(requestOf(req), status, what);
  }

  void logPlain(const std::string& what) {
    if (!options.log) return;
    const std::string line =
        fmt::format("[{}] {}", formatLogTime(std::chrono::system_clock::now()), what);
    std::lock_guard lock(logMu);
    options.log(line);
  }

  void announce() {
    uint64_t seen = watch->generation();
    while (!watch->stopped()) {
      std::optional<envelopeWatch::change> c = watch->waitAfter(seen, std::chrono::seconds(1));
      if (!c || watch->stopped()) continue;
      seen = c->generation;
      serveThreads* pool = threads.load();
      const size_t open = pool ? pool->openStreams() : 0;
      logPlain(fmt::format("{} changed ({}): manifest_updated sent to {} open event stream{}",
                           kEnvelopeName, c->label, open, open == 1 ? "" : "s"));
    }
  }

  void serveManifest(httplib::Response& res) {
    result<std::string> envelope = readFile(envelopePath(options.dir));
    res.set_header("Cache-Control", "no-cache");
    if (!envelope) {
      res.status = envelope.error().is(errorKind::notExist) ? 404 : 500;
      res.set_content(res.status == 404 ? "no manifest published\n" : "cannot read the manifest\n",
                      "text/plain");
      return;
    }
    res.set_content(*envelope, "application/json");
  }

  void serveModFile(const httplib::Request& req, httplib::Response& res) {
    const std::string digest = req.matches[1];
    const std::string file = req.matches[2];
    // Only names a pack may list reach the file system: no separators, no "..".
    const std::string path = modPath(options.dir, digest, file);
    result<fileInfo> info = validSignedName(file) ? lstatPath(path) : fail("bad name");
    auto in = std::make_shared<std::ifstream>();
    if (info && info->type == fileType::regular) in->open(path, std::ios::binary);
    if (!in->is_open()) {
      res.status = 404;
      res.set_content("no such file\n", "text/plain");
      return;
    }
    // Ranges are answered here: the library's own handling gets a range past the end wrong.
    const rangeChoice range = chooseRange(req.get_header_value("Range"), info->size);
    const_cast<httplib::Request&>(req).ranges.clear();  // the request object is not const
    res.set_header("Accept-Ranges", "bytes");
    if (range.answer == rangeChoice::kind::unsatisfiable) {
      res.status = 416;
      res.set_header("Content-Range", range.contentRange(info->size));
      return;
    }
    int64_t from = 0;
    int64_t length = info->size;
    if (range.answer == rangeChoice::kind::partial) {
      res.status = 206;
      res.set_header("Content-Range", range.contentRange(info->size));
      from = range.first;
      length = range.last - range.first + 1;
    }
    // Logged once the body is done, with the bytes that went out: a client that stops a
    // download half-way took half of it.
    auto sent = std::make_shared<int64_t>(0);  // only the answering thread touches it
    res.set_content_provider(
        static_cast<size_t>(length), "application/java-archive",
        [in, from, sent](size_t offset, size_t want, httplib::DataSink& sink) {
          std::string buf(std::min(want, kChunk), '\0');
          in->seekg(static_cast<std::streamoff>(from + offset));
          in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
          const auto n = in->gcount();
          if (n <= 0 || !sink.write(buf.data(), static_cast<size_t>(n))) return false;
          *sent += n;
          return true;
        },
        [this, sent, request = requestOf(req), status = res.status == 206 ? 206 : 200](bool) {
          logLine(request, status, fmt::format("{} bytes", *sent));
        });
  }

  void serveEvents(const httplib::Request& req, httplib::Response& res) {
    if (!threads.load()->becomeStream()) {
      res.status = 503;
      res.set_header("Retry-After", "5");
      res.set_content("too many open event streams\n", "text/plain");
      return;
    }
    logLine(req, 200, "event stream opened");
    res.set_header("Cache-Control", "no-cache");
    // Sent as it is, neither chunked nor with a length, ending with the connection: some HTTP
    // stacks (WinHTTP under Wine) hand a chunk to the reader only once the next one begins.
    res.set_content_provider("text/event-stream", [this, seen = watch->generation(),
                                                   greeted = false](
                                                      size_t, httplib::DataSink& sink) mutable {
      std::string out = ": keep-alive\n";
      if (greeted) {
        std::optional<envelopeWatch::change> c = watch->waitAfter(seen, options.keepAliveInterval);
        if (watch->stopped()) return false;
        if (c) {
          seen = c->generation;
          out = fmt::format("event: manifest_updated\ndata: {}\n\n", c->label);
        }
      }
      greeted = true;
      return sink.write(out.data(), out.size());
    });
  }

  void routes() {
    http->Get(std::string(config::kManifestPath),
              [this](const httplib::Request&, httplib::Response& res) { serveManifest(res); });
    http->Get(
        R"(/client-pack/mods-v2/([0-9a-f]{64})/([^/]+))",
        [this](const httplib::Request& req, httplib::Response& res) { serveModFile(req, res); });
    http->Get(
        std::string(config::kEventsPath),
        [this](const httplib::Request& req, httplib::Response& res) { serveEvents(req, res); });
    http->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
      connectionGuard::headRead();
      return httplib::Server::HandlerResponse::Unhandled;
    });
    http->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      connectionGuard::answered();
      if (req.path == config::kEventsPath && res.status == 200) return;  // logged when it opened
      // A jar's body is logged when it is done.
      if (req.path.starts_with(kModFilesPrefix) && (res.status == 200 || res.status == 206)) return;
      const std::string length = res.get_header_value("Content-Length");
      logLine(req, res.status, fmt::format("{} bytes", length.empty() ? "0" : length));
    });
  }
};

packServer::packServer(std::unique_ptr<impl> p) : impl_(std::move(p)) {}

packServer::~packServer() { stop(); }

result<std::unique_ptr<packServer>> packServer::start(serveOptions options) {
  result<fileInfo> dir = lstatPath(options.dir);
  if (!dir) return fail(dir.error());
  if (dir->type != fileType::directory)
    return fail(fmt::format("{}: not a directory", options.dir));
  if (options.tlsCert.empty() != options.tlsKey.empty()) {
    return fail("a TLS certificate and its key go together: give both or neither");
  }

  auto p = std::make_unique<impl>();
  p->options = std::move(options);
  if (p->options.tlsCert.empty()) {
    p->http = std::make_unique<httplib::Server>();
  } else {
    auto tls =
        std::make_unique<httplib::SSLServer>(p->options.tlsCert.c_str(), p->options.tlsKey.c_str());
    if (!tls->is_valid()) {
      return fail(fmt::format("cannot load the TLS certificate {} with the key {}",
                              p->options.tlsCert, p->options.tlsKey));
    }
    p->http = std::move(tls);
  }
  p->watch = std::make_unique<envelopeWatch>(envelopePath(p->options.dir), p->options.pollInterval);
  p->routes();
  p->http->new_task_queue = [p = p.get()] {
    auto* pool = new serveThreads(requestWorkers(), p->options.maxConnections,
                                  p->options.maxStreams, *p->guard);
    p->threads = pool;
    return pool;
  };
  // Idle kept-alive connections hold a worker thread and delay the stop by up to this long.
  p->http->set_keep_alive_timeout(2);
  // A request head is bounded as a whole by its deadline (connectionGuard); a shorter limit on
  // each read would only cut slow heads sooner, at a time that depends on how they are sent.
  p->http->set_read_timeout(
      std::chrono::duration_cast<std::chrono::seconds>(p->options.headDeadline).count());
  p->http->set_socket_options(listenerSocketOptions);

  const std::string& host = p->options.host;
  p->port = p->options.port == 0
                ? p->http->bind_to_any_port(host)
                : (p->http->bind_to_port(host, p->options.port) ? p->options.port : -1);
  if (p->port <= 0) {
    return fail(fmt::format("cannot listen on {}:{}: {}", host, p->options.port,
                            whyCannotListen(host, p->options.port)));
  }
  p->guard = std::make_unique<connectionGuard>(
      connectionGuard::limits{p->port, p->options.maxConnections, p->options.headDeadline,
                              !p->options.tlsCert.empty()},
      [p = p.get()](std::string_view line) { p->logPlain(std::string(line)); });
  // Bound already: connections wait in the backlog until the accept loop runs.
  p->listener = std::thread([http = p->http.get()] { http->listen_after_bind(); });
  // stop() only reaches a server whose accept loop has begun.
  for (int i = 0; i < 5000 && !p->http->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  p->announcer = std::thread([p = p.get()] { p->announce(); });
  return std::unique_ptr<packServer>(new packServer(std::move(p)));
}

int packServer::port() const { return impl_->port; }

std::string packServer::origin() const {
  const std::string& host = impl_->options.host;
  const bool v6 = host.find(':') != std::string::npos;
  return fmt::format("{}://{}{}{}:{}", impl_->options.tlsCert.empty() ? "http" : "https",
                     v6 ? "[" : "", host, v6 ? "]" : "", impl_->port);
}

void packServer::stop() {
  if (!impl_->listener.joinable()) return;
  impl_->watch->stop();     // first, so that open event streams end and free their threads
  impl_->announcer.join();  // before the pool it counts goes away with the accept loop
  impl_->http->stop();
  impl_->listener.join();
}

}  // namespace ostrune::pack
