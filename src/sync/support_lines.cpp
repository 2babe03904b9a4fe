#include "sync/support_lines.h"

#include <fmt/format.h>

#include "base/fileio.h"

namespace ostrune {
namespace {

// Enough of a digest to tell two builds of a jar apart when reading a log; the manifest and the
// jar itself hold the rest.
constexpr size_t kLoggedDigestDigits = 12;

std::string_view shortDigest(std::string_view sha256) {
  return sha256.substr(0, kLoggedDigestDigits);
}

std::string describeFailedCheck(const fileCheck& check, const manifestMod& entry) {
  using failure = fileCheck::failure;
  switch (check.failed) {
    case failure::none:
      return "passed";
    case failure::missing:
      return "missing";
    case failure::notRegular:
      return "not a regular file";
    case failure::size:
      return fmt::format("size expected={} found={}", entry.Size, check.foundSize);
    case failure::unreadable:
      return fmt::format("unreadable: {}", check.err);
    case failure::digest:
      return fmt::format("sha256 expected={} found={}", shortDigest(entry.SHA256),
                         shortDigest(check.foundSHA256));
    case failure::notZip:
      return fmt::format("not a zip archive: {}", check.err);
    case failure::noModDescriptor:
      return fmt::format("no {}", manifestRules::kModDescriptor);
  }
  return "unknown";
}

}  // namespace

void logModFile(updater& u, std::string_view what, const manifestMod& entry) {
  u.logf("INFO", "{}: {} size={} sha256={}", what, entry.File, entry.Size,
         shortDigest(entry.SHA256));
}

void logFailedCheck(updater& u, std::string_view copy, const manifestMod& entry,
                    const fileCheck& check) {
  u.logf("INFO", "file check failed: {} ({}): {}", entry.File, copy,
         describeFailedCheck(check, entry));
}

std::optional<std::string> describeFileAt(const std::string& path, const cancelToken& cancel) {
  const result<fileInfo> info = lstatPath(path);
  if (!info) return std::nullopt;
  if (info->type != fileType::regular) return "not a regular file";
  const result<std::string> digest = fileSHA256(path, cancel);
  return fmt::format("size={} sha256={}", info->size,
                     digest ? std::string(shortDigest(*digest)) : "unreadable");
}

bool gameHoldsChanges(updater& u) {
  const gameJudgement game = u.judgeGame();
  if (game.running && !game.doubt.empty()) {
    u.logf("INFO", "game counted as running: {}", game.doubt);
  }
  return game.running;
}

}  // namespace ostrune
