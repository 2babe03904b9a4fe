// ostrune-pack publish: build, sign and lay out a pack directory in one step.
#include "pack/command.h"

#include <fmt/format.h>

#include "pack/command_helpers.h"
#include "pack/envelope.h"
#include "pack/keys.h"
#include "pack/notify.h"
#include "pack/publish.h"

namespace ostrune::pack {
namespace {

std::string_view changeWord(jarChange::what w) {
  switch (w) {
    case jarChange::what::added:
      return "added";
    case jarChange::what::replaced:
      return "replaced";
    case jarChange::what::removed:
      return "removed";
  }
  return "";
}

void reportDryRun(const publishResult& r, const std::string& keyPath, std::ostream& out) {
  out << fmt::format("{}: dry run, nothing written\n", r.envelopePath);
  if (r.previous) {
    out << fmt::format("  revision {} ({}) -> {} ({})\n", r.previous->contents.Revision,
                       r.previous->contents.Version, r.published.Revision, r.published.Version);
  } else {
    out << fmt::format("  revision {} ({}), the first in this directory{}\n", r.published.Revision,
                       r.published.Version,
                       r.previousProblem.empty() ? "" : "; the unreadable envelope is replaced");
  }
  if (r.previous && !r.published.Mods.empty()) {
    result<signingKey> key = signingKey::load(keyPath);
    if (key && keyID(key->publicDER()) != r.previous->keyID) {
      out << fmt::format("  key id {} -> {} (the pack moves to a new key)\n", r.previous->keyID,
                         keyID(key->publicDER()));
    }
  }
  for (const jarChange& ch : r.changes) {
    out << fmt::format("  {:<8} {} ({} bytes, sha256 {})\n", changeWord(ch.change), ch.file,
                       ch.size, ch.sha256.substr(0, 12));
  }
  out << fmt::format("  {} jar{} changed, {} listed in all\n", r.changes.size(),
                     r.changes.size() == 1 ? "" : "s", r.published.Mods.size());
}

error publish(const commandArgs& a, const commandContext& c) {
  result<buildRequest> request = buildOptions(a, true);
  if (!request) return request.error();
  const std::string notifyURL = a.get("notify");
  // A bad address is refused before the pack changes, not after.
  notifyRequest message;
  message.url = notifyURL;
  if (!notifyURL.empty()) {
    if (error e = checkNotifyURL(notifyURL)) return e;
  }
  if (error e = notifyOptions(a, message)) return e;
  if (notifyURL.empty() && (message.spread.count() > 0 || a.options.contains("retry-for"))) {
    return error::make("--spread and --retry-for go with --notify URL");
  }
  progressLine progress(c.err, c.terminal);
  request->progress = progress.callback();
  publishRequest what{*request, a.get("key"), a.get("dir")};
  what.nextRevision = a.get("revision") == "next";
  what.newKey = a.has("new-key");
  what.replaceUnreadable = a.has("replace-unreadable");
  what.dryRun = a.has("dry-run");
  what.force = a.has("force");
  what.progress = request->progress;
  if (error e = ageOption(a, "wait", what.lockWait)) return e;
  result<publishResult> done = publishPack(what);
  if (!done) return done.error();
  if (done->unchanged) {
    const manifest& held = done->previous->contents;
    c.out << (what.nextRevision
                  ? fmt::format("{}: nothing changed since revision {} ({}): the same jars under "
                                "the same key; nothing published (--force publishes revision {} "
                                "anyway)\n",
                                done->envelopePath, held.Revision, held.Version, held.Revision + 1)
                  : fmt::format("{}: already holds exactly this envelope ({}); left as it is\n",
                                done->envelopePath, describe(held)));
    return {};
  }
  if (what.dryRun) {
    reportDryRun(*done, what.keyPath, c.out);
    return {};
  }
  if (!done->previousProblem.empty()) {
    c.out << fmt::format("replaced an unreadable envelope: {}\n", done->previousProblem);
  }
  c.out << fmt::format("{}: published {}; jars copied: {}\n", done->envelopePath,
                       describe(done->published), done->copied);
  if (notifyURL.empty()) return {};
  message.data = done->published.Version;
  if (error e = notifyAndReport(std::move(message), c)) {
    return error::make(fmt::format("published, but the notification failed ({}); daemons take "
                                   "the pack on their fallback timer, or run notify again",
                                   e.message()),
                       notifyFailed);
  }
  return {};
}

}  // namespace

command publishCommand() {
  return {
      "publish",
      {"mods", "revision", "date", "key", "dir", "notify", "spread", "retry-for", "wait"},
      {"no-companion", "dry-run", "new-key", "replace-unreadable", "force"},
      {"mods", "revision", "key", "dir"},
      {},
      R"(Usage: ostrune-pack publish --mods DIR --revision N|next [--date YYYY.MM.DD] [--no-companion]
                           --key KEY --dir PACKDIR [--notify URL [--spread TIME]
                           [--retry-for TIME]] [--dry-run] [--new-key] [--replace-unreadable]
                           [--force] [--wait AGE]

build, sign and lay out PACKDIR in one step:
  PACKDIR/manifest-v2.json          the envelope      (GET /api/client-pack/manifest-v2)
  PACKDIR/manifest-v2.json.gz       its gzip copy, for a web server to send as it is
  PACKDIR/mods-v2/<sha256>/<file>   every listed jar  (GET /client-pack/mods-v2/<sha256>/<file>)
PACKDIR's envelope is read first. Jars are copied first and checked; the envelope is replaced last
and atomically, so a client never sees a manifest whose files are not there. Jars of earlier
revisions stay (see prune); every listed jar, those already in place too, gets a fresh
modification time, so that prune keeps it. Files are written readable by all (0644, folders 0755)
whatever the umask. The same envelope again is left as it is. One publish or prune of PACKDIR at
a time: a second waits for the first (see --wait). Refuses, changing nothing:
  - a revision lower than the one PACKDIR holds, or the same revision with other contents,
    whatever key signed PACKDIR's envelope (players who took it would refuse this one);
  - an envelope in PACKDIR signed by another key id than KEY's, naming both, unless --new-key;
  - an envelope in PACKDIR that cannot be read, unless --replace-unreadable;
  - as build does, a pack without the companion jar unless --no-companion is given.
  --revision next      one above PACKDIR's revision (1064 for an empty PACKDIR); when the jars
                       and the key are those of PACKDIR's revision, publishes nothing and says so
  --force              with --revision next: publish the next revision even so
  --wait AGE           how long to wait for another publish or prune of PACKDIR to finish before
                       refusing (default 30s; a whole number and d, h, m or s)
  --dry-run            print what would change (revision; each jar added, replaced, removed) and
                       whether it would be refused; write nothing, notify nobody
  --new-key            move the pack to KEY on purpose. Every player's updater accepts only the
                       key it was built with: ship an updater built with the new key to every
                       player first, or they all stop at "unexpected signing key"
  --replace-unreadable replace an envelope that cannot be read (its revision is then unknown)
  --notify URL         once the envelope is in place, send the event "manifest_updated" with the
                       new pack version to the publisher at URL (as notify does); for a PACKDIR
                       that clients are served from. Exit 3 when it is published but the
                       notification failed
  --spread TIME, --retry-for TIME   as notify takes them
)",
      publish};
}

}  // namespace ostrune::pack
