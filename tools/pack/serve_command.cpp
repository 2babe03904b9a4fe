// ostrune-pack serve: a pack directory over HTTP, for development.
#include "pack/command.h"

#include <csignal>

#include <fmt/format.h>

#include "base/fileio.h"
#include "pack/command_helpers.h"
#include "pack/pack_server.h"
#include "pack/value_forms.h"

namespace ostrune::pack {
namespace {

error serve(const commandArgs& a, const commandContext& c) {
  std::ostream& out = c.out;
  const std::string dir = a.get("dir");
  const std::string listen = a.get("listen").empty() ? "127.0.0.1:8080" : a.get("listen");
  result<std::pair<std::string, int>> address = listenAddress(listen);
  if (!address) return address.error();
  if (a.get("tls-cert").empty() != a.get("tls-key").empty()) {
    return error::make("--tls-cert and --tls-key go together: give both or neither",
                       wrongCommandLine);
  }
  if (result<fileInfo> found = lstatPath(dir); !found) return optionFault("dir", found.error());

  // Blocked before the server's threads start, so that they inherit the mask and only the
  // sigwait below receives the stop signal.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  serveOptions options;
  options.dir = dir;
  options.host = address->first;
  options.port = address->second;
  options.tlsCert = a.get("tls-cert");
  options.tlsKey = a.get("tls-key");
  options.log = [&out](std::string_view line) { out << line << std::endl; };
  result<std::unique_ptr<packServer>> server = packServer::start(std::move(options));
  if (!server) return server.error();
  out << fmt::format("development pack server for {} listening on {}", dir, (*server)->origin())
      << std::endl;
  int received = 0;
  sigwait(&stopSignals, &received);
  (*server)->stop();
  out << "stopped" << std::endl;
  return {};
}

}  // namespace

command serveCommand() {
  return {
      "serve",
      {"dir", "listen", "tls-cert", "tls-key"},
      {},
      {"dir"},
      {},
      R"(Usage: ostrune-pack serve --dir PACKDIR [--listen HOST:PORT] [--tls-cert CERT --tls-key KEY]

A pack server for development and testing only: it must not face the internet. Serve a
production pack directory from a static web server instead (deploy/nginx/). It cuts a connection
whose request head is not complete within 10 s and refuses connections beyond 1024 open ones, but
has none of a production server's other defences. Answers, from the layout that publish writes:
  GET /api/client-pack/manifest-v2            PACKDIR/manifest-v2.json
  GET /client-pack/mods-v2/<sha256>/<file>    PACKDIR/mods-v2/<sha256>/<file>
  GET /api/client-pack/events                 an event stream: "manifest_updated" whenever
                                              manifest-v2.json changes, a comment every 15 s
  --listen HOST:PORT   default 127.0.0.1:8080; port 0 takes a free port
  --tls-cert, --tls-key   PEM files: serve HTTPS
Prints "... listening on ORIGIN", then one line per request. Stops on Ctrl-C or SIGTERM.
)",
      serve};
}

}  // namespace ostrune::pack
