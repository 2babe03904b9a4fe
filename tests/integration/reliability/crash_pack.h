// Two revisions of a pack on a loopback server, and game directories laid out at the older one:
// the scene for killing an update pass anywhere and checking what it leaves behind.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fixtures/test_keys.h"
#include "fixtures/test_pack_server.h"

namespace ostrune::testing {

// The update from the old revision to the new one installs two jars, replaces two, keeps one and
// deletes two (one listed before, one never listed). Every jar is a few hundred KiB, so that its
// download takes many reads and writes.
class crashPack {
 public:
  crashPack();

  const testPackServer& server() const { return server_; }
  const signingKey& key() const { return key_; }
  const std::string& oldEnvelope() const { return oldEnvelope_; }
  const std::string& newEnvelope() const { return newEnvelope_; }
  const std::string& newVersion() const { return newVersion_; }
  // Jar name to bytes.
  const std::map<std::string, std::string>& oldJars() const { return oldJars_; }
  const std::map<std::string, std::string>& newJars() const { return newJars_; }

  // Makes `gameDir` a game directory whose mods folder, stored manifest and verified status are
  // those of the old revision.
  void layOut(const std::string& gameDir) const;

  // The arguments that run one pass with `reason` on `gameDir` (see pass_child.cpp).
  std::vector<std::string> passCommand(const std::string& gameDir,
                                       const std::string& reason = "manual run") const;

 private:
  signingKey key_ = signingKey::generate();
  testPackServer server_;
  std::string oldEnvelope_;
  std::string newEnvelope_;
  std::string oldVersion_;
  std::string newVersion_;
  std::map<std::string, std::string> oldJars_;
  std::map<std::string, std::string> newJars_;
};

// What a game directory holds, as far as the checks go.
struct gameDirState {
  std::vector<std::string> problems;  // empty when every check passed
  int64_t temporaryDownloads = 0;     // ".ostrune-v2-*.part" files found right after a kill
  bool backgroundStatusCut = false;   // the background status file ends mid-way
};

// Right after a kill: every jar is an old or a new one (never partial, never foreign), nothing but
// jars, ready files and temporary downloads in the mods folder, and the stored manifest and the
// verified status are whole and readable.
gameDirState checkAfterKill(const crashPack& pack, const std::string& gameDir);
// After a pass that completed: the mods folder holds exactly the new revision's jars, the data
// directory no temporary file, and the stored manifest and verified status say so.
gameDirState checkConverged(const crashPack& pack, const std::string& gameDir);

}  // namespace ostrune::testing
