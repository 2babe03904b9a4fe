#include "pack/publish.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <set>

#include "base/atomic_file.h"
#include "base/fileio.h"
#include "base/path.h"
#include "base/system_error.h"
#include "pack/compressed_envelope.h"
#include "pack/envelope.h"
#include "pack/keys.h"
#include "pack/pack_dir.h"
#include "pack/pack_lock.h"
#include "signed/file_check.h"

namespace ostrune::pack {
namespace {

bool inPlace(const std::string& path, const manifestMod& mod) {
  result<fileInfo> info = lstatPath(path);
  if (!info || info->type != fileType::regular || info->size != mod.Size) return false;
  result<std::string> digest = fileSHA256(path);
  return digest && *digest == mod.SHA256;
}

constexpr mode_t kServedFile = 0644;
constexpr mode_t kServedFolder = 0755;

// Everything publish writes is served by a web server running as another user: the bits others
// need are added to what the umask left (the holder's own bits stay as they are).
error makeServable(const std::string& path, mode_t bits) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return posixError({"stat", path}, errno);
  if ((st.st_mode & bits) == bits) return {};
  if (::chmod(path.c_str(), (st.st_mode & 07777) | bits) != 0) {
    return posixError({"chmod", path}, errno);
  }
  return {};
}

// A jar the new release lists again starts prune's clock afresh, wherever it came from.
error refreshJar(const std::string& path) {
  if (error e = touchFile(path)) return e;
  return makeServable(path, kServedFile);
}

// Streams `from` into a temporary file beside `to`, checks its digest, then renames it into place.
error copyChecked(const std::string& from, const std::string& to, const manifestMod& mod) {
  result<readableFile> in = readableFile::open(from);
  if (!in) return in.error();
  result<exclusiveFile> temp = exclusiveFile::create(dirPath(to), ".publish-", ".part", 0644);
  if (!temp) return temp.error();
  const std::string tempPath = temp->path();
  error failure;
  std::string buf(1 << 16, '\0');
  for (int64_t offset = 0; !failure;) {
    const result<size_t> n = in->readAt(offset, buf.data(), buf.size());
    if (!n) {
      failure = n.error();
    } else if (*n == 0) {
      break;
    } else {
      failure = temp->write(std::string_view(buf.data(), *n));
      offset += static_cast<int64_t>(*n);
    }
  }
  if (!failure) failure = temp->sync();
  if (error closed = temp->close(); closed && !failure) failure = closed;
  if (!failure) failure = makeServable(tempPath, kServedFile);
  if (!failure && !inPlace(tempPath, mod)) {
    failure = error::make(fmt::format("{}: changed while it was being published", from));
  }
  if (!failure) failure = renameReplace(tempPath, to);
  (void)removeFile(tempPath);  // gone after a successful rename
  return failure;
}

// What the updater's rollback rule says about replacing the folder's envelope with `next`. The
// folder's envelope counts whatever key signed it: a player who took it refuses a lower revision.
error checkRollback(const folderEnvelope& previous, const manifest& next) {
  const manifest& before = previous.contents;
  if (before.Revision > next.Revision ||
      (before.Revision == next.Revision && before.Payload != next.Payload)) {
    return error::make(fmt::format(
        "{}: already holds revision {} ({}); players who took it refuse revision {}{}, so publish "
        "a higher revision (--revision next gives {})",
        previous.path, before.Revision, before.Version, next.Revision,
        before.Revision == next.Revision ? " with other contents" : "", before.Revision + 1));
  }
  return {};
}

error checkKey(const folderEnvelope& previous, const std::string& keyPath,
               const std::string& publishingID) {
  if (previous.keyID == publishingID) return {};
  return error::make(fmt::format(
      "{}: signed by key id {}, but {} is key id {}: players' updaters accept only the key they "
      "were built with, so every one of them would refuse this pack; to move the pack to this key "
      "on purpose (every player first needs an updater built with it), pass --new-key",
      previous.path, previous.keyID.empty() ? "(none)" : previous.keyID, keyPath, publishingID));
}

std::vector<jarChange> changesAgainst(const std::optional<folderEnvelope>& previous,
                                      const manifest& next) {
  std::vector<jarChange> out;
  std::map<std::string, const manifestMod*> before;
  if (previous) {
    for (const manifestMod& m : previous->contents.Mods) before.emplace(m.File, &m);
  }
  std::set<std::string> kept;
  for (const manifestMod& m : next.Mods) {
    const auto it = before.find(m.File);
    kept.insert(m.File);
    if (it == before.end()) {
      out.push_back({jarChange::what::added, m.File, m.Size, m.SHA256});
    } else if (it->second->SHA256 != m.SHA256 || it->second->Size != m.Size) {
      out.push_back({jarChange::what::replaced, m.File, m.Size, m.SHA256});
    }
  }
  for (const auto& [file, m] : before) {
    if (!kept.contains(file)) out.push_back({jarChange::what::removed, file, m->Size, m->SHA256});
  }
  return out;
}

// The same jars under the same key as the folder's envelope: a new revision would tell every
// player to check for nothing.
bool sameRelease(const publishResult& r, const std::string& publishingID) {
  return r.previous && r.previous->keyID == publishingID && r.changes.empty();
}

}  // namespace

result<publishResult> publishPack(const publishRequest& request) {
  result<signingKey> key = signingKey::load(request.keyPath);
  if (!key) return fail(fmt::format("--key: {}", key.error().message()));
  const std::string publishingID = keyID(key->publicDER());

  // Held to the end: the folder's envelope, read next, is what this publish weighs itself against.
  std::optional<packLock> lock;
  if (!request.dryRun) {
    if (error e = createDirectories(request.packDir, kServedFolder)) return fail(e);
    if (error e = makeServable(request.packDir, kServedFolder)) return fail(e);
    result<packLock> held = packLock::acquire(request.packDir, request.lockWait);
    if (!held) return fail(held.error());
    lock.emplace(std::move(*held));
  }

  // The folder's envelope first, before anything is built or changed.
  publishResult out;
  out.envelopePath = envelopePath(request.packDir);
  result<std::string> before = readFile(out.envelopePath);
  result<std::optional<folderEnvelope>> previous = folderEnvelopeFrom(out.envelopePath, before);
  if (!previous) {
    if (!request.replaceUnreadable) {
      return fail(fmt::format(
          "{}; publish does not replace an envelope it cannot read (the revision players hold is "
          "unknown): repair or remove it, or pass --replace-unreadable",
          previous.error().message()));
    }
    out.previousProblem = previous.error().message();
  } else {
    out.previous = std::move(*previous);
  }
  if (out.previous && !request.newKey) {
    if (error e = checkKey(*out.previous, request.keyPath, publishingID)) return fail(e);
  }

  buildRequest build = request.build;
  if (request.nextRevision) {
    if (!out.previousProblem.empty()) {
      return fail(
          fmt::format("--revision next: {}; give the revision as a number", out.previousProblem));
    }
    build.revision =
        out.previous ? out.previous->contents.Revision + 1 : manifestRules::kFirstRevision;
  }
  result<builtManifest> built = buildManifest(build);
  if (!built) return fail(built.error());
  result<std::string> envelope = signEnvelope(*key, built->json);
  if (!envelope) {
    return fail(fmt::format("{}: the updater would refuse this manifest: {}", request.build.modsDir,
                            envelope.error().message()));
  }
  result<manifest> published = verifyEnvelope(*envelope, key->publicDER());
  if (!published) return fail(published.error());
  out.published = std::move(*published);
  if (out.previous) {
    if (error e = checkRollback(*out.previous, out.published)) return fail(e);
  }
  out.changes = changesAgainst(out.previous, out.published);
  if (request.nextRevision && !request.force && sameRelease(out, publishingID)) {
    out.unchanged = true;
    return out;
  }
  if (request.dryRun) return out;

  const size_t total = built->entries.size();
  size_t done = 0;
  for (const packEntry& e : built->entries) {
    if (request.progress) request.progress("copied", done++, total);
    const std::string dir = modDir(request.packDir, e.mod.SHA256);
    const std::string target = joinPath({dir, e.mod.File});
    if (error err = createDirectories(dir, kServedFolder)) return fail(err);
    for (const std::string& folder : {modsDir(request.packDir), dir}) {
      if (error err = makeServable(folder, kServedFolder)) return fail(err);
    }
    if (!inPlace(target, e.mod)) {
      if (error err = copyChecked(e.sourcePath, target, e.mod)) return fail(err);
      ++out.copied;
    }
    if (error err = refreshJar(target)) return fail(err);
  }
  if (request.progress) request.progress("copied", total, total);
  // Another publish may have replaced the envelope while the jars were copied: its revision was
  // not weighed against this one.
  result<std::string> now = readFile(out.envelopePath);
  if (now.has_value() != before.has_value() || (now && *now != *before)) {
    return fail(fmt::format("{}: changed while this publish ran; nothing replaced, publish again",
                            out.envelopePath));
  }
  // The gzip copy first, so that it is never older than the envelope beside it; a folder whose
  // copy is missing or stale gets it even when the envelope stays as it is. Readable by all from
  // the moment it is there, as the envelope.
  const mode_t umaskForCopy = ::umask(0022);
  const error gz = writeCompressedEnvelope(request.packDir, *envelope);
  ::umask(umaskForCopy);
  if (gz) return fail(gz);
  if (error e = makeServable(compressedEnvelopePath(request.packDir), kServedFile)) return fail(e);
  // The very envelope again is left alone, and with it prune's clock.
  if (now && *now == *envelope) {
    out.unchanged = true;
    if (error e = makeServable(out.envelopePath, kServedFile)) return fail(e);
    return out;
  }
  // Last, so that every file it lists is already served when clients hear of it. Readable by all
  // from the moment it is there: the umask would otherwise narrow the temporary file's mode.
  const mode_t umaskBefore = ::umask(0022);
  const error written = atomicBytes(out.envelopePath, *envelope, kServedFile);
  ::umask(umaskBefore);
  if (written) return fail(written);
  return out;
}

}  // namespace ostrune::pack
