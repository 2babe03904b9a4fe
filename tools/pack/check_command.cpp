// ostrune-pack check: a pack directory's jars, or the release as players receive it.
#include "pack/command.h"

#include <optional>

#include <fmt/format.h>

#include "pack/canary.h"
#include "pack/command_helpers.h"
#include "pack/compressed_envelope.h"
#include "pack/keys.h"
#include "pack/pack_folder.h"

namespace ostrune::pack {
namespace {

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

}  // namespace

command checkCommand() {
  return {"check",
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
          check};
}

}  // namespace ostrune::pack
