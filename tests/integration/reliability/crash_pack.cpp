#include "crash_pack.h"

#include <algorithm>
#include <filesystem>
#include <random>

#include "base/config.h"
#include "fixtures/test_jars.h"
#include "signed/manifest.h"
#include "support/test_support.h"
#include "updater/properties.h"

#ifndef OSTRUNE_PASS_CHILD
#error "OSTRUNE_PASS_CHILD names the pass_child binary"
#endif

namespace ostrune::testing {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kOldRevision = 1100;
constexpr int64_t kNewRevision = 1101;
constexpr size_t kJarPadding = 192 * 1024;
constexpr const char* kVerifiedStatusName = "verified-status.properties";
constexpr const char* kStoredManifestName = "verified-manifest-v2.json";
constexpr const char* kReadySuffix = ".ostrune-v2-ready";

// A mod jar labelled `label` with stored random padding: the same label gives the same bytes.
std::string bigJar(const std::string& label) {
  std::mt19937_64 bytes(std::hash<std::string>{}(label));
  std::string padding(kJarPadding, '\0');
  for (char& c : padding) c = static_cast<char>(bytes());
  std::vector<jarEntry> entries = modJarEntries(label);
  entries.push_back({"assets/" + label + ".bin", std::move(padding), true});
  return zipBytes(entries);
}

std::string envelopeFor(const signingKey& key, int64_t revision,
                        const std::map<std::string, std::string>& jars) {
  std::vector<manifestMod> mods;
  for (const auto& [file, bytes] : jars) {
    mods.push_back(signedEntry(file.substr(0, file.size() - 4), file, bytes));
  }
  return key.envelope(manifestJSON(revision, mods));
}

std::string verifiedStatusText(const std::string& version) {
  return "state=CURRENT\npack_version=" + version +
         "\nmessage=Актуальная версия\nupdated_at=1738281600000\ndetails=\n";
}

bool isJarName(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.ends_with(".jar");
}

bool isTemporaryDownload(const std::string& name) {
  return name.starts_with(".ostrune-v2-") && name.ends_with(".part");
}

std::vector<std::string> folderNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string contentOr(const std::string& path, const std::string& otherwise) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) ? readFile(path) : otherwise;
}

// The stored manifest is one of the two envelopes, whole, and verifies; the verified status has
// all of its lines.
void checkDataFiles(const crashPack& pack, const std::string& data, gameDirState& out) {
  const std::string stored = contentOr(data + "/" + kStoredManifestName, "(missing)");
  if (stored != pack.oldEnvelope() && stored != pack.newEnvelope()) {
    out.problems.push_back("stored manifest is neither envelope (" + std::to_string(stored.size()) +
                           " bytes)");
  } else if (!verifyProduction(stored, pack.key().publicBase64())) {
    out.problems.push_back("stored manifest does not verify");
  }

  const std::string status = contentOr(data + "/" + kVerifiedStatusName, "");
  const auto props = parseProperties(status);
  for (const char* key : {"state", "pack_version", "message", "updated_at", "details"}) {
    if (!props.contains(key) || !status.ends_with('\n')) {
      out.problems.push_back("verified status incomplete: " + status);
      break;
    }
  }

  const std::string background = data + "/background-status.properties";
  const std::string text = contentOr(background, "");
  out.backgroundStatusCut =
      fs::exists(background) && !(text.ends_with('\n') && parseProperties(text).contains("pid"));
}

}  // namespace

crashPack::crashPack() {
  for (const char* name : {"alpha.jar", "beta.jar", "gamma.jar", "delta.jar", "zeta.jar"}) {
    oldJars_[name] = bigJar(std::string(name) + "-1");
  }
  newJars_["alpha.jar"] = oldJars_["alpha.jar"];      // kept
  newJars_["beta.jar"] = bigJar("beta.jar-2");        // replaced
  newJars_["delta.jar"] = bigJar("delta.jar-2");      // replaced
  newJars_["epsilon.jar"] = bigJar("epsilon.jar-1");  // installed
  newJars_["eta.jar"] = bigJar("eta.jar-1");          // installed
  // gamma.jar leaves the pack and zeta.jar was never listed: both are deleted.
  std::map<std::string, std::string> listedBefore = oldJars_;
  listedBefore.erase("zeta.jar");

  oldEnvelope_ = envelopeFor(key_, kOldRevision, listedBefore);
  newEnvelope_ = envelopeFor(key_, kNewRevision, newJars_);
  oldVersion_ = verifyEnvelope(oldEnvelope_, key_.publicDER())->Version;
  newVersion_ = verifyEnvelope(newEnvelope_, key_.publicDER())->Version;
  server_.setManifest(newEnvelope_);
  for (const auto& [file, bytes] : newJars_) {
    server_.setFile(signedEntry(file.substr(0, file.size() - 4), file, bytes).URL, bytes);
  }
}

void crashPack::layOut(const std::string& gameDir) const {
  const std::string data = gameDir + "/" + std::string(config::kDataDirName);
  fs::create_directories(gameDir + "/mods");
  fs::create_directories(data);
  for (const auto& [file, bytes] : oldJars_) writeFile(gameDir + "/mods/" + file, bytes);
  writeFile(data + "/" + kStoredManifestName, oldEnvelope_);
  writeFile(data + "/" + kVerifiedStatusName, verifiedStatusText(oldVersion_));
}

std::vector<std::string> crashPack::passCommand(const std::string& gameDir,
                                                const std::string& reason) const {
  return {OSTRUNE_PASS_CHILD, gameDir, server_.origin(), key_.publicBase64(), reason};
}

gameDirState checkAfterKill(const crashPack& pack, const std::string& gameDir) {
  gameDirState out;
  const std::string mods = gameDir + "/mods";
  for (const std::string& name : folderNames(mods)) {
    if (isTemporaryDownload(name)) {
      ++out.temporaryDownloads;
      continue;
    }
    if (name.ends_with(kReadySuffix)) continue;
    if (!isJarName(name)) {
      out.problems.push_back("unexpected entry in the mods folder: " + name);
      continue;
    }
    const std::string bytes = readFile(mods + "/" + name);
    const auto old = pack.oldJars().find(name);
    const auto now = pack.newJars().find(name);
    const bool known = (old != pack.oldJars().end() && old->second == bytes) ||
                       (now != pack.newJars().end() && now->second == bytes);
    if (!known) {
      out.problems.push_back("jar that is neither old nor new: " + name + " (" +
                             std::to_string(bytes.size()) + " bytes)");
    }
  }
  checkDataFiles(pack, gameDir + "/" + std::string(config::kDataDirName), out);
  return out;
}

gameDirState checkConverged(const crashPack& pack, const std::string& gameDir) {
  gameDirState out;
  const std::string mods = gameDir + "/mods";
  // The follow-up pass removes what the killed one left, so the folder holds the jars alone.
  const std::vector<std::string> jars = folderNames(mods);
  std::vector<std::string> expected;
  for (const auto& [file, bytes] : pack.newJars()) {
    expected.push_back(file);
    const std::string path = mods + "/" + file;
    if (contentOr(path, "") != bytes) out.problems.push_back(file + " is not the new revision's");
  }
  if (jars != expected) {
    std::string listed;
    for (const std::string& name : jars) listed += " " + name;
    out.problems.push_back("mods folder holds:" + listed);
  }

  const std::string data = gameDir + "/" + std::string(config::kDataDirName);
  checkDataFiles(pack, data, out);
  for (const std::string& name : folderNames(data)) {
    if (name.starts_with(".verified-")) out.problems.push_back("data directory holds " + name);
  }
  if (contentOr(data + "/" + kStoredManifestName, "") != pack.newEnvelope()) {
    out.problems.push_back("the stored manifest is not the new revision");
  }
  auto status = parseProperties(contentOr(data + "/" + kVerifiedStatusName, ""));
  if (status["state"] != "CURRENT" || status["pack_version"] != pack.newVersion()) {
    out.problems.push_back("verified status is " + status["state"] + " " + status["message"]);
  }
  return out;
}

}  // namespace ostrune::testing
