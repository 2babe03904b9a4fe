#include "pack/commands.h"

#include <csignal>
#include <functional>
#include <iostream>
#include <optional>

#include "base/atomic_file.h"
#include "base/config.h"
#include "base/duration.h"
#include "base/fileio.h"
#include "base/text.h"
#include "pack/canary.h"
#include "pack/command_args.h"
#include "pack/compressed_envelope.h"
#include "pack/envelope.h"
#include "pack/keys.h"
#include "pack/manifest_builder.h"
#include "pack/notify.h"
#include "pack/pack_dir.h"
#include "pack/pack_folder.h"
#include "pack/pack_server.h"
#include "pack/publish.h"
#include "pack/value_forms.h"
#include "signed/base64.h"
#include "signed/manifest_json.h"

namespace ostrune::pack {
namespace {

constexpr std::string_view kOverview =
    R"(ostrune-pack: keys, manifests and packs for ostrune-updater.

Usage: ostrune-pack <command> [options]
       ostrune-pack --version

Commands:
  keygen    make an Ed25519 signing key pair
  build     write the manifest of a folder of mod jars
  sign      sign a manifest into the envelope that clients download
  verify    check an envelope exactly as ostrune-updater does
  publish   build, sign and lay out a pack directory in one step
  check     check that every jar a pack directory's envelope lists is there, intact and
            readable, or (--url) the release as players receive it
  prune     remove old jars that a pack directory's envelope no longer lists
  notify    tell the push engine's subscribers that a new pack is out
  serve     serve a pack directory over HTTP (for development)
  help      show this text, or "help COMMAND" the options of a command

Run "ostrune-pack help COMMAND" or "ostrune-pack COMMAND --help" for the options of a command.

Exit codes:
  0  done
  1  refused or failed (the reason is on standard error)
  2  the command line is wrong (an unknown command or option, a missing or malformed value,
     a missing required option); the usage of the command follows
  3  publish --notify: published, but the notification failed (the pack is out; daemons take it
     on their fallback timer, or run notify again)
)";

// publish --notify: the pack is out but the push engine did not take the message.
const errorKind notifyFailed{"published, notification failed"};
constexpr int kExitNotifyFailed = 3;

// Large packs take a moment to hash and copy; below this the line would only flicker.
constexpr size_t kProgressFromJars = 50;

// "hashed 120/300 jars" on one line of a terminal, redrawn at most ten times a second.
class progressLine {
 public:
  progressLine(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}
  ~progressLine() { end(); }
  progressFn callback() {
    if (!terminal_) return {};
    return [this](std::string_view stage, size_t done, size_t total) {
      if (total < kProgressFromJars) return;
      if (stage != stage_) {
        end();
        stage_ = std::string(stage);
      }
      const auto now = std::chrono::steady_clock::now();
      if (done < total && open_ && now - drawn_ < std::chrono::milliseconds(100)) return;
      drawn_ = now;
      open_ = true;
      err_ << fmt::format("\r{} {}/{} jars", stage, done, total) << std::flush;
      if (done == total) end();
    };
  }

 private:
  void end() {
    if (open_) err_ << "\n" << std::flush;
    open_ = false;
  }
  std::ostream& err_;
  const bool terminal_;
  std::string stage_;
  bool open_ = false;
  std::chrono::steady_clock::time_point drawn_{};
};

// What a command gets besides its arguments.
struct commandContext {
  std::ostream& out;
  std::ostream& err;
  bool terminal;  // standard error is a terminal: progress lines may be drawn
};

struct command {
  std::string_view name;
  std::vector<std::string_view> options;
  std::vector<std::string_view> switches;    // options without a value
  std::vector<std::string_view> required;    // options that must be given; "a|b": one of them
  std::vector<std::string_view> positional;  // the names of the arguments it takes, in order
  std::string_view usage;
  std::function<error(const commandArgs&, const commandContext&)> run;
};

// `next` is allowed where a pack directory says what the current revision is.
result<buildRequest> buildOptions(const commandArgs& a, bool nextAllowed) {
  const std::string text = a.get("revision");
  buildRequest request{a.get("mods"), 0, a.get("date"), a.has("no-companion"), {}};
  if (text == "next") {
    if (!nextAllowed) {
      return fail(error::make(
          "--revision next: build has no pack directory to count from; give a number, or "
          "publish --revision next",
          wrongCommandLine));
    }
    return request;
  }
  const parsedInt revision = parseInt64(text);
  if (!revision.value) {
    return fail(fmt::format("--revision \"{}\": not a whole number (or next)", text));
  }
  request.revision = *revision.value;
  return request;
}

error keygen(const commandArgs& a, const commandContext& c) {
  std::ostream& out = c.out;
  result<generatedKey> key = generateKeyPair(a.get("out"));
  if (!key) return key.error();
  out << fmt::format(
      "private key: {} (permission 0600; keep it secret and off the pack server)\n"
      "public key:  {}\n"
      "key id:      {}\n"
      "The public key, also in {}, is the OSTRUNE_PINNED_PUBLIC_KEY build setting:\n"
      "  -DOSTRUNE_PINNED_PUBLIC_KEY={}\n",
      key->privateKeyPath, key->publicKey, key->keyID, key->publicKeyPath, key->publicKey);
  return {};
}

error build(const commandArgs& a, const commandContext& c) {
  result<buildRequest> request = buildOptions(a, false);
  if (!request) return request.error();
  const std::string target = a.get("out");
  progressLine progress(c.err, c.terminal);
  request->progress = progress.callback();
  result<builtManifest> built = buildManifest(*request);
  if (!built) return built.error();
  if (error e = atomicBytes(target, built->json, 0644)) return e;
  c.out << fmt::format("{}: version {}, {} entries\n", target, built->version,
                       built->entries.size());
  return {};
}

// A file or key named by an option could not be used: the message says which option.
error optionFault(std::string_view option, const error& e) {
  return error::make(fmt::format("--{}: {}", option, e.message()));
}

// A JSON object with the members of a manifest and no "payload": a manifest nobody signed yet.
bool bareManifest(std::string_view text) {
  manifest m;
  signedEnvelope e;
  return !readJSON(text, e, ostrune::envelopeFields()) && e.Payload.empty() &&
         !readJSON(text, m, manifestFields()) && (!m.Mods.empty() || !m.Version.empty());
}

error sign(const commandArgs& a, const commandContext& c) {
  const std::string manifestPath = a.get("manifest");
  const std::string target = a.get("out");
  result<signingKey> key = signingKey::load(a.get("key"));
  if (!key) return optionFault("key", key.error());
  const std::string id = keyID(key->publicDER());
  result<std::string> text = readFile(manifestPath);
  if (!text) return optionFault("manifest", text.error());
  if (!bareManifest(*text)) {
    signedEnvelope given;
    if (!readJSON(*text, given, ostrune::envelopeFields()) && !given.Payload.empty()) {
      return error::make(fmt::format(
          "{}: already an envelope (signed by key id {}), not a manifest; sign takes the manifest "
          "that build writes",
          manifestPath, given.KeyID.empty() ? "(none)" : given.KeyID));
    }
  }
  result<std::string> envelope = signEnvelope(*key, *text);
  if (!envelope) {
    return error::make(fmt::format("{}: the updater would refuse this manifest: {}", manifestPath,
                                   envelope.error().message()));
  }
  if (error e = atomicBytes(target, *envelope, 0644)) return e;
  result<manifest> m = verifyEnvelope(*envelope, key->publicDER());
  c.out << fmt::format("{}: signed, {}, key id {} (the key in {})\n", target, describe(*m), id,
                       a.get("key"));
  return {};
}

error verify(const commandArgs& a, const commandContext& c) {
  const std::string& path = a.positional[0];
  result<std::string> der = readPublicKey(a.get("public-key"));
  if (!der) return optionFault("public-key", der.error());
  const std::string heldID = keyID(*der);
  result<std::string> envelope = readFile(path);
  if (!envelope) return envelope.error();
  if (bareManifest(*envelope)) {
    return error::make(fmt::format(
        "{}: not an envelope: a bare manifest, which nobody has signed (it has no \"payload\"); "
        "sign it with ostrune-pack sign, or verify the envelope publish wrote",
        path));
  }
  result<manifest> m = verifyEnvelope(*envelope, *der);
  if (!m) {
    std::string detail;
    signedEnvelope given;
    const bool readable = !readJSON(*envelope, given, ostrune::envelopeFields());
    if (readable && m.error().message() == "unexpected signing key") {
      detail = given.Algorithm != manifestRules::kAlgorithm
                   ? fmt::format("\"algorithm\" is \"{}\", not \"{}\"", given.Algorithm,
                                 manifestRules::kAlgorithm)
                   : fmt::format("the envelope names key id {}, the public key given is key id {}",
                                 given.KeyID.empty() ? "(none)" : given.KeyID, heldID);
    } else if (readable && (m.error().message() == "invalid pack protocol/revision" ||
                            m.error().message() == "invalid or duplicate mod entry")) {
      if (result<std::string> payload = decodeBase64(given.Payload)) {
        detail = manifestFault(*payload);
      }
    }
    return error::make(fmt::format("{}: refused: {}{}{}", path, m.error().message(),
                                   detail.empty() ? "" : ": ", detail));
  }
  c.out << fmt::format("{}: accepted, {}, key id {} (the public key given)\n", path, describe(*m),
                       heldID);
  return {};
}

error notifyAndReport(notifyRequest request, const commandContext& c) {
  result<publisherAnswer> answer =
      notifyWithRetry(request, [&c](const error& failure, std::chrono::milliseconds wait) {
        c.err << fmt::format("{}; trying again in {}\n", failure.message(), formatDuration(wait));
      });
  if (!answer) return answer.error();
  const std::string count = subscriberCount(answer->body);
  std::string counted;
  if (answer->redisChannel) {
    counted =
        "; the subscriber count of a Redis channel is not the number of open streams, so "
        "it is not shown";
  } else if (!count.empty()) {
    counted = "; active subscribers: " + count;
  }
  c.out << fmt::format("{}: sent event {} with data \"{}\"{}\n", request.url, request.event,
                       notifyData(request), counted);
  return {};
}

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

// An AGE option into `into`, which keeps its default when the option is not given.
template <class duration>
error ageOption(const commandArgs& a, std::string_view name, duration& into) {
  if (!a.options.contains(name)) return {};
  result<std::chrono::seconds> age = parseAge(name, a.get(name));
  if (!age) return age.error();
  into = *age;
  return {};
}

// --spread and --retry-for, shared by notify and publish --notify.
error notifyOptions(const commandArgs& a, notifyRequest& request) {
  if (a.options.contains("spread")) {
    result<std::chrono::seconds> spread = parseSpread(a.get("spread"));
    if (!spread) return spread.error();
    request.spread = *spread;
  }
  return ageOption(a, "retry-for", request.retryFor);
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

// check --url: the release as players receive it.
error checkServed(const commandArgs& a, const commandContext& c) {
  if (a.get("public-key").empty()) {
    return error::make("--public-key is required with --url", wrongCommandLine);
  }
  // Of the right form already (value_forms.h).
  const std::string origin = packOrigin(a.get("url")).value_or("");
  result<std::string> der = readPublicKey(a.get("public-key"));
  if (!der) return optionFault("public-key", der.error());
  progressLine progress(c.err, c.terminal);
  result<canaryReport> report =
      runCanary({origin, *der, a.get("ca-file"), a.get("dir"), progress.callback()});
  if (!report) return report.error();
  for (const std::string& fault : report->faults) c.out << fault << "\n";
  if (!report->faults.empty()) {
    return error::make(fmt::format("{}: {} fault{} as players receive the pack", origin,
                                   report->faults.size(), report->faults.size() == 1 ? "" : "s"));
  }
  const manifest& m = *report->served;
  c.out << fmt::format(
      "{}: revision {} ({}) verified{}; all {} listed jars arrive as listed; the "
      "event stream answers; other paths answer 404\n",
      origin, m.Revision, m.Version,
      a.get("dir").empty() ? "" : ", the same envelope as " + a.get("dir"), report->jarsServed);
  return {};
}

error check(const commandArgs& a, const commandContext& c) {
  if (!a.get("url").empty()) return checkServed(a, c);
  result<packCheck> checked = checkPack(a.get("dir"));
  if (!checked) return checked.error();
  const manifest& m = checked->envelope.contents;
  if (!checked->envelopeFault.empty()) c.out << checked->envelopeFault << "\n";
  for (const std::string& fault : checked->faults) c.out << fault << "\n";
  const std::optional<std::string> gz = compressedEnvelopeFault(a.get("dir"));
  if (gz) c.out << *gz << "\n";
  if (!checked->faults.empty()) {
    return error::make(fmt::format("{}: {} of {} listed jars missing or damaged{}",
                                   checked->envelope.path, checked->faults.size(), m.Mods.size(),
                                   checked->envelopeFault.empty() ? "" : ", and the envelope"));
  }
  if (!checked->envelopeFault.empty()) {
    return error::make(fmt::format("{}: the web server cannot read it", checked->envelope.path));
  }
  if (gz) return error::make(*gz);
  c.out << fmt::format(
      "{}: revision {} ({}), key id {}: all {} listed jars present with their "
      "size and SHA-256\n",
      checked->envelope.path, m.Revision, m.Version, checked->envelope.keyID, checked->present);
  return {};
}

error prune(const commandArgs& a, const commandContext& c) {
  pruneRequest request{a.get("dir")};
  if (error e = ageOption(a, "min-age", request.minAge)) return e;
  if (error e = ageOption(a, "wait", request.lockWait)) return e;
  result<pruneResult> pruned = prunePack(request);
  if (!pruned) return pruned.error();
  int64_t bytes = 0;
  for (const prunedFile& f : pruned->removed) {
    c.out << fmt::format("removed {} ({} bytes)\n", f.path, f.size);
    bytes += f.size;
  }
  c.out << fmt::format("{} unlisted jar{} removed, {} bytes", pruned->removed.size(),
                       pruned->removed.size() == 1 ? "" : "s", bytes);
  if (!pruned->tooRecent.empty()) {
    c.out << fmt::format("; {} kept, they or the envelope changed less than --min-age ago",
                         pruned->tooRecent.size());
  }
  c.out << "\n";
  return {};
}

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

const std::vector<command>& commands() {
  static const std::vector<command> all = {
      {"keygen",
       {"out"},
       {},
       {"out"},
       {},
       R"(Usage: ostrune-pack keygen --out DIR

Makes a new Ed25519 signing key pair in DIR (created with permission 0700 when missing):
  DIR/private-key.pem  the private key, PKCS#8 PEM, permission 0600. Never printed, never
                       replaced: keygen refuses to run where one exists.
  DIR/public-key.txt   the public key as the OSTRUNE_PINNED_PUBLIC_KEY build setting takes it
                       (standard Base64 of its 44-byte DER SubjectPublicKeyInfo).
Prints the public key and its key id (the "key_id" that signed envelopes carry). Only sign and
publish need the private key: keep it off the pack server.
)",
       keygen},
      {"build",
       {"mods", "revision", "date", "out"},
       {"no-companion"},
       {"mods", "revision", "out"},
       {},
       R"(Usage: ostrune-pack build --mods DIR --revision N [--date YYYY.MM.DD] [--no-companion] --out FILE

Writes the manifest of every *.jar in DIR (other files are ignored) to FILE: pack version
YYYY.MM.DD-rN, and for each jar an id made from its file name, the file name, its url
/client-pack/mods-v2/<sha256>/<file>, its size and SHA-256.
  --revision N   from 1064 to 9007199254740991; clients accept only a revision higher than the
                 one they hold
  --date D       the date part of the pack version (default: today)
  --no-companion allow a pack without the companion jar: clients then delete their companion,
                 since the updater deletes every jar the pack does not list
Refuses, naming each file, what ostrune-updater would refuse: file names it does not allow, sizes
outside 128..4294967296 bytes, jars without META-INF/mods.toml, names that differ only in letter
case, an empty folder; and, without --no-companion, a folder without the companion jar (the one
holding META-INF/mods.toml and com/ostrune/backgroundupdater/BackgroundUpdaterMain.class).
)",
       build},
      {"sign",
       {"key", "manifest", "out"},
       {},
       {"key", "manifest", "out"},
       {},
       R"(Usage: ostrune-pack sign --key KEY --manifest FILE --out ENVELOPE

Signs the manifest bytes exactly as they are with the private key KEY and writes the envelope
{"algorithm":"Ed25519","key_id":...,"payload":...,"signature":...} to ENVELOPE (replaced
atomically). Refuses a manifest that ostrune-updater would refuse, with its reason and the entry,
field and value at fault. Prints the key id of the key, which the envelope carries.
)",
       sign},
      {"verify",
       {"public-key"},
       {},
       {"public-key"},
       {"ENVELOPE"},
       R"(Usage: ostrune-pack verify --public-key PUB ENVELOPE

Checks ENVELOPE exactly as ostrune-updater does: signature, key id, pack identity, revision and
every entry. PUB is public-key.txt as keygen writes it, or the key text itself. Prints the
revision, version, entries, total size and key id; exits 1 with the reason when it is refused,
naming the envelope's key id and the given key's when they differ. A bare manifest (build's
output, not yet signed) is named as such.
)",
       verify},
      {"publish",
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
       publish},
      {"check",
       {"dir", "url", "public-key", "ca-file"},
       {},
       {"dir|url"},
       {},
       R"(Usage: ostrune-pack check --dir PACKDIR
       ostrune-pack check --url ORIGIN --public-key PUB [--ca-file CA] [--dir PACKDIR]

Checks that every jar PACKDIR/manifest-v2.json lists is at PACKDIR/mods-v2/<sha256>/<file> with
its size and SHA-256, as players will download it, and that others (the web server's user) can
read it and the envelope. Names each jar that is missing, differs or cannot be read, and the entry
that lists it, and a manifest-v2.json.gz that does not decompress to manifest-v2.json; exits 1
when there is any. Run it on the served copy after copying.

With --url, the release as players receive it, through the updater's own HTTP client (gzip asked
for, no redirects followed), verification and file checks: the envelope from
ORIGIN/api/client-pack/manifest-v2 verified with PUB (and, with --dir, the same bytes as
PACKDIR's; asked for without gzip too, the same bytes), every jar it lists downloaded and checked, the event stream, and paths players never
ask for. Names every fault: an envelope that does not verify or differs; a jar missing, of
another size or SHA-256, compressed on the way or redirected; an event stream that does not
answer 200 text/event-stream; another path that does not answer 404. Exits 1 on any. Run it last
in every release, against the production address.
  --ca-file CA   a PEM bundle to trust instead of the system's (a test server's own certificate)
)",
       check},
      {"prune",
       {"dir", "min-age", "wait"},
       {},
       {"dir"},
       {},
       R"(Usage: ostrune-pack prune --dir PACKDIR [--min-age AGE] [--wait AGE]

Removes from PACKDIR/mods-v2/ every file that PACKDIR/manifest-v2.json does not list, once both
the file and the envelope were last changed at least AGE ago, printing each, and the digest
folders left empty. Players who fetched an earlier envelope may still be downloading its jars, so
those stay for a while after it is replaced.
  --min-age AGE   a whole number and d, h, m or s (default 1d); 0 removes every unlisted file
  --wait AGE      how long to wait for a publish of PACKDIR under way (default 30s)
Refuses, removing nothing, when PACKDIR has no readable envelope.
)",
       prune},
      {"notify",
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
       notify},
      {"serve",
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
       serve},
  };
  return all;
}

}  // namespace

std::string_view overviewHelp() { return kOverview; }

std::vector<commandHelp> commandHelps() {
  std::vector<commandHelp> out;
  for (const command& c : commands()) out.push_back({c.name, c.usage, c.options, c.switches});
  return out;
}

int runPackTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                bool terminal) {
  const auto& all = commands();
  const auto find = [&](std::string_view name) {
    return std::find_if(all.begin(), all.end(), [&](const command& c) { return c.name == name; });
  };
  // An unknown command, with the nearest one suggested; an option before any command is one of
  // the two that stand alone.
  const auto unknown = [&](std::string_view name) {
    std::string said;
    if (startsWith(name, "-")) {
      const std::string near = closestName(
          name.substr(std::min(name.find_first_not_of('-'), name.size())), {"version", "help"});
      said = fmt::format("unknown option \"{}\"{}", name,
                         near.empty() ? "" : fmt::format("; did you mean --{}?", near));
    } else {
      std::vector<std::string_view> names = {"help"};
      for (const command& c : all) names.push_back(c.name);
      const std::string near = closestName(name, names);
      said = fmt::format("unknown command \"{}\"{}", name,
                         near.empty() ? "" : fmt::format("; did you mean \"{}\"?", near));
    }
    err << fmt::format("ostrune-pack: {}\n\n{}", said, kOverview);
    return 2;
  };
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    if (args.size() >= 2 && args[0] == "help") {
      const auto cmd = find(args[1]);
      if (cmd == all.end()) return unknown(args[1]);
      out << cmd->usage;
      return 0;
    }
    const bool asked = !args.empty();
    (asked ? out : err) << kOverview;
    return asked ? 0 : 2;
  }
  if (args[0] == "--version") {
    out << fmt::format("ostrune-pack {}\n", config::kVersion);
    return 0;
  }
  const auto cmd = find(args[0]);
  if (cmd == all.end()) return unknown(args[0]);
  result<commandArgs> parsed = parseCommandArgs(
      std::vector<std::string>(args.begin() + 1, args.end()), cmd->options, cmd->switches);
  if (parsed && parsed->help) {
    out << cmd->usage;
    return 0;
  }
  const size_t takes = cmd->positional.size();
  if (parsed && parsed->positional.size() > takes) {
    parsed = fail(fmt::format("unexpected argument \"{}\"", parsed->positional[takes]));
  } else if (parsed && parsed->positional.size() < takes) {
    parsed =
        fail(fmt::format("the {} argument is missing", cmd->positional[parsed->positional.size()]));
  }
  if (parsed) {
    if (error e = checkRequired(*parsed, cmd->required)) parsed = fail(e);
  }
  if (parsed) {
    if (error e = checkValueForms(*parsed, cmd->positional)) parsed = fail(e);
  }
  const auto wrongLine = [&](const error& e) {
    err << fmt::format("ostrune-pack {}: {}\n\n{}", cmd->name, e.message(), cmd->usage);
    return 2;
  };
  if (!parsed) return wrongLine(parsed.error());
  if (error e = cmd->run(*parsed, commandContext{out, err, terminal})) {
    if (e.is(wrongCommandLine)) return wrongLine(e);
    err << fmt::format("ostrune-pack {}: {}\n", cmd->name, e.message());
    return e.is(notifyFailed) ? kExitNotifyFailed : 1;
  }
  return 0;
}

}  // namespace ostrune::pack
