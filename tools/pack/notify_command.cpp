// ostrune-pack notify: one message to the push engine's subscribers.
#include "pack/command.h"

#include "pack/command_helpers.h"
#include "pack/notify.h"
#include "pack/pack_dir.h"

namespace ostrune::pack {
namespace {

error notify(const commandArgs& a, const commandContext& c) {
  notifyRequest message;
  message.url = a.positional[0];
  if (error e = checkNotifyURL(message.url)) return e;
  if (error e = notifyOptions(a, message)) return e;
  if (!a.get("event").empty()) message.event = a.get("event");
  if (a.options.contains("data")) {
    message.data = a.get("data");
  } else {
    result<std::string> version = publishedVersion(a.get("dir"));
    if (!version) return version.error();
    message.data = *version;
  }
  return notifyAndReport(std::move(message), c);
}

}  // namespace

command notifyCommand() {
  return {
      "notify",
      {"event", "data", "dir", "spread", "retry-for"},
      {},
      {"dir|data"},
      {"URL"},
      R"(Usage: ostrune-pack notify URL (--dir PACKDIR | --data TEXT) [--event NAME] [--spread TIME]
                          [--retry-for TIME]

Posts one message to the push engine's publisher at URL (http:// or https://; an nchan
publisher location, say): the body is the data, the header X-EventSource-Event the event name.
Every daemon that holds the event stream open then checks for a new pack at once.
  --dir PACKDIR   the data is the pack version of PACKDIR/manifest-v2.json
  --data TEXT     the data as given
  --event NAME    default manifest_updated (daemons also act on manifest and message)
  --spread TIME   each daemon waits a random time below TIME (5m at most; 30s, 2m) before it
                  fetches the envelope, so that a large fleet does not fetch it all at once; the
                  data then ends in the word "spread=<seconds>s"
  --retry-for TIME  while the publisher does not take the message for now (HTTP 502, 503 or
                  504, a connection closed or a time-out, as while nginx reconnects to a
                  restarted Redis), try again with back-off for up to TIME (default 30s; 0 tries
                  once), saying so on standard error
Prints the publisher's count of open streams when it gives one (not for a Redis channel, whose
count is not that). Fails unless the publisher answers 2xx within 10 s of a try; redirects are not
followed; https checks the certificate.
)",
      notify};
}

}  // namespace ostrune::pack
