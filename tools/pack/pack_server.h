// The development pack server: the signed manifest, the mod files and the event stream that
// announces a new manifest, served from one pack directory.
// The folder's layout is pack_dir.h's. GET /api/client-pack/events streams "manifest_updated"
// whenever the envelope changes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrune::pack {

struct serveOptions {
  std::string dir;
  std::string host = "127.0.0.1";
  int port = 0;         // 0: any free port
  std::string tlsCert;  // both set: HTTPS
  std::string tlsKey;
  std::chrono::milliseconds pollInterval{500};
  std::chrono::milliseconds keepAliveInterval{15000};
  // Each open event stream holds a thread of its own; one more is refused with 503.
  size_t maxStreams = 512;
  // Open connections, streams included; one more is refused at once.
  size_t maxConnections = 1024;
  // A request head not complete this long after the connection opened (or its previous answer
  // was sent) ends the connection.
  std::chrono::milliseconds headDeadline{10000};
  // One line per request; called from the server's threads, one call at a time.
  std::function<void(std::string_view line)> log;
};

class packServer {
 public:
  // Bound and answering when it returns.
  static result<std::unique_ptr<packServer>> start(serveOptions options);
  ~packServer();
  packServer(const packServer&) = delete;
  packServer& operator=(const packServer&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT" (or https://).
  std::string origin() const;
  // Ends open event streams and stops answering; also done by the destructor.
  void stop();

 private:
  struct impl;
  explicit packServer(std::unique_ptr<impl> p);
  std::unique_ptr<impl> impl_;
};

}  // namespace ostrune::pack
