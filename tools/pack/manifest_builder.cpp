#include "pack/manifest_builder.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>

#include "base/fileio.h"
#include "base/path.h"
#include "base/text.h"
#include "pack/envelope.h"
#include "pack/jar_integrity.h"
#include "signed/companion_jar.h"
#include "signed/envelope_writer.h"
#include "signed/file_check.h"
#include "signed/manifest_rules.h"
#include "signed/patterns.h"
#include "signed/zip_listing.h"

namespace ostrune::pack {
namespace {

using namespace manifestRules;

// The manifest entry for one jar, with its size and digest; `problems` gets why the updater would
// refuse the file itself. The entry's own rules are checked with the whole manifest's.
result<manifestMod> describeJar(const std::string& path, const std::string& name,
                                std::vector<std::string>& problems) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail(fmt::format("{}: {}", path, ec.message()));
  result<std::string> digest = fileSHA256(path);
  if (!digest) return fail(digest.error());
  if (const result<bool> listed = zipListsAll(path, {kModDescriptor}); !listed) {
    problems.push_back(fmt::format("{}: not a zip archive: {}", path, listed.error().message()));
  } else if (!*listed) {
    problems.push_back(fmt::format("{}: not a Forge mod jar (no {} entry)", path, kModDescriptor));
  } else if (error damaged = checkWholeJar(path)) {
    problems.push_back(damaged.message());
  }
  manifestMod mod;
  mod.File = name;
  mod.Size = static_cast<int64_t>(size);
  mod.SHA256 = *digest;
  mod.URL = modURL(mod.SHA256, name);
  mod.Version = 1;
  return mod;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

}  // namespace

bool validDateLabel(std::string_view d) {
  if (d.size() != 10 || d[4] != '.' || d[7] != '.') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (d[i] < '0' || d[i] > '9') return false;
  }
  const auto number = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (d[i] - '0');
    return v;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string todayLabel() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return fmt::format("{:04}.{:02}.{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string entryID(std::string_view fileName, const std::set<std::string>& taken) {
  std::string stem(fileName);
  if (endsWith(asciiLower(stem), ".jar")) stem.resize(stem.size() - 4);
  std::string id;
  for (char c : asciiLower(stem)) id.push_back(matchesIDPattern({&c, 1}) ? c : '-');
  if (id.empty()) id = "mod";
  id.resize(std::min(id.size(), kMaxIDBytes));
  std::string candidate = id;
  for (int n = 2; taken.contains(candidate); ++n) {
    const std::string suffix = fmt::format("-{}", n);
    candidate = id.substr(0, kMaxIDBytes - suffix.size()) + suffix;
  }
  return candidate;
}

result<builtManifest> buildManifest(const buildRequest& request) {
  const std::string date = request.date.empty() ? todayLabel() : request.date;
  if (!validDateLabel(date)) {
    return fail(fmt::format("--date \"{}\": not a calendar date of the form YYYY.MM.DD", date));
  }
  manifest m;
  m.Version = fmt::format("{}-r{}", date, request.revision);
  m.Project = kProject;
  m.Protocol = kProtocol;
  m.Minecraft = kMinecraft;
  m.Forge = kForge;
  m.Revision = request.revision;
  // The pack identity is refused before a jar is read; with no entries yet, that is the first
  // fault of a good one.
  if (const std::optional<ruleFault> f = firstRuleFault(m);
      f && f->rule != manifestRule::noEntries) {
    return fail(fmt::format("--revision {}: {}", request.revision, faultWords(m, *f)));
  }

  result<std::vector<dirEntry>> listing = listDir(request.modsDir);
  if (!listing) return fail(fmt::format("--mods: {}", listing.error().message()));

  builtManifest out;
  out.revision = m.Revision;
  out.version = m.Version;
  std::vector<std::string> problems;
  std::set<std::string> ids;
  const auto isJar = [](const dirEntry& d) {
    return !d.isDir && endsWith(asciiLower(d.name), ".jar");
  };
  const size_t jars = static_cast<size_t>(std::count_if(listing->begin(), listing->end(), isJar));
  size_t hashed = 0;
  for (const dirEntry& d : *listing) {
    if (!isJar(d)) continue;
    // Reported as each jar begins; the last one after the loop.
    if (request.progress) request.progress("hashed", hashed++, jars);
    const std::string path = joinPath({request.modsDir, d.name});
    result<manifestMod> mod = describeJar(path, d.name, problems);
    if (!mod) {
      problems.push_back(mod.error().message());
      continue;
    }
    mod->ID = entryID(d.name, ids);
    ids.insert(mod->ID);
    m.Mods.push_back(*mod);
    out.entries.push_back({path, std::move(*mod)});
  }
  if (request.progress && jars > 0) request.progress("hashed", jars, jars);
  if (out.entries.empty() && problems.empty()) {
    return fail(fmt::format("{}: no *.jar files", request.modsDir));
  }
  // The updater's rules, each fault named by its jar; two jars that are one file to the updater
  // by both their paths.
  for (const ruleFault& f : everyRuleFault(m)) {
    if (!isEntryRule(f.rule)) {
      problems.push_back(fmt::format("{}: {}", request.modsDir, faultWords(m, f)));
    } else if (f.rule == manifestRule::fileTaken) {
      problems.push_back(fmt::format("{}: same name as {} apart from letter case",
                                     out.entries[f.entry].sourcePath,
                                     out.entries[*f.earlier].sourcePath));
    } else {
      problems.push_back(fmt::format("{}: {}", out.entries[f.entry].sourcePath, faultWords(m, f)));
    }
  }
  if (!problems.empty()) return fail(joinLines(problems));
  if (!request.allowNoCompanion &&
      std::none_of(out.entries.begin(), out.entries.end(),
                   [](const packEntry& e) { return validSelfJar(e.sourcePath); })) {
    return fail(fmt::format(
        "{}: no companion jar (one holding META-INF/mods.toml and "
        "com/ostrune/backgroundupdater/BackgroundUpdaterMain.class): clients delete every jar the "
        "pack does not list, the companion that starts the updater too; add it, or pass "
        "--no-companion to publish such a pack on purpose",
        request.modsDir));
  }
  out.json = manifestJSON(m);

  // The last word is the updater's own verification, on a copy signed with a throw-away key.
  result<signingKey> probe = signingKey::generate();
  if (!probe) return fail(probe.error());
  if (result<std::string> signedCopy = signEnvelope(*probe, out.json); !signedCopy) {
    return fail(fmt::format("{}: the updater would refuse this manifest: {}", request.modsDir,
                            signedCopy.error().message()));
  }
  return out;
}

}  // namespace ostrune::pack
