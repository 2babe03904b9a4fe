#include "pack/pack_folder.h"

#include <sys/stat.h>

#include <cerrno>

#include <set>

#include "base/fileio.h"
#include "base/path.h"
#include "base/system_error.h"
#include "base/text.h"
#include "pack/pack_dir.h"
#include "signed/file_check.h"

namespace ostrune::pack {
namespace {

result<folderEnvelope> requireEnvelope(const std::string& packDir, std::string_view why) {
  result<std::optional<folderEnvelope>> found = readFolderEnvelope(packDir);
  if (!found) return fail(fmt::format("{}; {}", found.error().message(), why));
  if (!*found) {
    return fail(fmt::format("{}: no envelope; {}", envelopePath(packDir), why));
  }
  return std::move(**found);
}

// Why a web server running as another user cannot read `path`, naming the file or the folder on
// the way that keeps it out; empty when it can. Folders from the pack folder down are weighed.
std::string unservable(const std::string& packDir, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};  // reported as missing, if it is
  if ((st.st_mode & S_IROTH) == 0) {
    return fmt::format("{}: others cannot read it (mode {:04o}), so the web server cannot serve it",
                       path, st.st_mode & 07777);
  }
  for (std::string dir = dirPath(path); dir.size() >= packDir.size(); dir = dirPath(dir)) {
    if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) {
      return fmt::format(
          "{}: others cannot enter its folder {} (mode {:04o}), so the web server cannot serve it",
          path, dir, st.st_mode & 07777);
    }
    if (dir == packDir || dir == dirPath(dir)) break;
  }
  return {};
}

}  // namespace

result<packCheck> checkPack(const std::string& packDir) {
  result<folderEnvelope> envelope =
      requireEnvelope(packDir, "there is nothing to check the jars against");
  if (!envelope) return fail(envelope.error());
  packCheck out;
  out.envelope = std::move(*envelope);
  out.envelopeFault = unservable(packDir, out.envelope.path);
  const std::vector<manifestMod>& mods = out.envelope.contents.Mods;
  for (size_t i = 0; i < mods.size(); ++i) {
    const manifestMod& mod = mods[i];
    const std::string path = modPath(packDir, mod.SHA256, mod.File);
    const std::string entry = fmt::format("\"mods\" entry {} (id \"{}\")", i + 1, mod.ID);
    result<fileInfo> info = lstatPath(path);
    if (!info) {
      out.faults.push_back(
          info.error().is(errorKind::notExist)
              ? fmt::format("{}: missing, listed by {}", path, entry)
              : fmt::format("{}: {} (listed by {})", path, info.error().message(), entry));
      continue;
    }
    if (info->type != fileType::regular) {
      out.faults.push_back(fmt::format("{}: not a regular file, listed by {}", path, entry));
      continue;
    }
    if (info->size != mod.Size) {
      out.faults.push_back(fmt::format("{}: size {} bytes, but {} lists \"size\" {}", path,
                                       info->size, entry, mod.Size));
      continue;
    }
    result<std::string> digest = fileSHA256(path);
    if (!digest) {
      out.faults.push_back(
          fmt::format("{}: {} (listed by {})", path, digest.error().message(), entry));
    } else if (*digest != mod.SHA256) {
      out.faults.push_back(fmt::format("{}: SHA-256 {}, but {} lists \"sha256\" {}", path, *digest,
                                       entry, mod.SHA256));
    } else if (std::string why = unservable(packDir, path); !why.empty()) {
      out.faults.push_back(fmt::format("{} (listed by {})", why, entry));
    } else {
      ++out.present;
    }
  }
  return out;
}

result<pruneResult> prunePack(const pruneRequest& request) {
  constexpr std::string_view kWhyNothing =
      "prune removes only what an envelope no longer lists, so it removes nothing";
  // Held to the end, so that no publish lists a jar again between the reading of the envelope and
  // the removal.
  result<packLock> lock = packLock::acquire(request.packDir, request.lockWait);
  if (!lock) {
    if (!lock.error().is(errorKind::notExist)) return fail(lock.error());
    result<folderEnvelope> none = requireEnvelope(request.packDir, kWhyNothing);
    return fail(none ? lock.error() : none.error());
  }
  result<folderEnvelope> envelope = requireEnvelope(request.packDir, kWhyNothing);
  if (!envelope) return fail(envelope.error());
  std::set<std::string> listed;  // "<sha256>/<file>"
  for (const manifestMod& mod : envelope->contents.Mods) listed.insert(mod.SHA256 + "/" + mod.File);

  // The envelope's own time says how long ago the previous one stopped being served: until minAge
  // has passed since then, a player who fetched the previous one may still be downloading its
  // jars, however old the jar files themselves are (a copy keeps the publishing machine's times).
  const std::string envelopePath = pack::envelopePath(request.packDir);
  struct stat envelopeStat {};
  if (::stat(envelopePath.c_str(), &envelopeStat) != 0) {
    return fail(posixError({"stat", envelopePath}, errno));
  }
  const auto replaced = std::chrono::system_clock::from_time_t(envelopeStat.st_mtim.tv_sec);

  pruneResult out;
  const std::string modsDir = pack::modsDir(request.packDir);
  result<std::vector<dirEntry>> digests = listDir(modsDir);
  if (!digests) {
    if (digests.error().is(errorKind::notExist)) return out;
    return fail(digests.error());
  }
  const auto now = std::chrono::system_clock::now();
  for (const dirEntry& d : *digests) {
    if (!d.isDir) continue;
    const std::string dir = joinPath({modsDir, d.name});
    result<std::vector<dirEntry>> files = listDir(dir);
    if (!files) return fail(files.error());
    size_t left = files->size();
    for (const dirEntry& f : *files) {
      const std::string path = joinPath({dir, f.name});
      struct stat st {};
      if (f.isDir || listed.contains(d.name + "/" + f.name) || ::lstat(path.c_str(), &st) != 0 ||
          !S_ISREG(st.st_mode)) {
        continue;
      }
      const auto changed = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
      prunedFile file{path, static_cast<int64_t>(st.st_size)};
      if (now - changed < request.minAge || now - replaced < request.minAge) {
        out.tooRecent.push_back(std::move(file));
        continue;
      }
      if (error e = removeFile(path)) return fail(e);
      out.removed.push_back(std::move(file));
      --left;
    }
    if (left == 0) (void)::rmdir(dir.c_str());
  }
  return out;
}

result<std::chrono::seconds> parseAge(std::string_view option, std::string_view text) {
  if (text == "0") return std::chrono::seconds(0);
  const auto refused = [&] {
    return fail(
        fmt::format("--{} \"{}\": not a whole number followed by d, h, m or s", option, text));
  };
  if (text.size() < 2) return refused();
  const parsedInt n = parseInt64(text.substr(0, text.size() - 1));
  if (!n.value || *n.value < 0 || *n.value > 100000000) return refused();
  switch (text.back()) {
    case 'd':
      return std::chrono::seconds(*n.value * 86400);
    case 'h':
      return std::chrono::seconds(*n.value * 3600);
    case 'm':
      return std::chrono::seconds(*n.value * 60);
    case 's':
      return std::chrono::seconds(*n.value);
    default:
      return refused();
  }
}

}  // namespace ostrune::pack
