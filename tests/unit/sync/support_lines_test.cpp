// The lines that tell support why a pass did not update: which test a downloaded file failed and
// with what, which key an envelope was signed with against the pinned one, and why a game counts
// as running when only the marker's doubt says so. Real passes against the loopback pack server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/config.h"
#include "fixtures/pack_fixture.h"
#include "fixtures/test_jars.h"
#include "fixtures/test_keys.h"
#include "signed/envelope_writer.h"

namespace ostrune::testing {
namespace {

using ::testing::HasSubstr;

class SupportLines : public packFixture {
 protected:
  // The one listed file of the table's passes.
  packFile beta() { return modFile("beta", "beta.jar"); }
};

std::string shortDigest(std::string_view sha256) { return std::string(sha256.substr(0, 12)); }

// Each row publishes a pack whose one missing file the server gets wrong in one way; the pass
// fails with the same error as ever and, before it, one line names the failed test.
TEST_F(SupportLines, AFailedDownloadCheckNamesTheTestAndWhatItFound) {
  struct row {
    std::string name;
    // Serves the file wrongly and returns the line expected after "file check failed: ".
    std::function<std::string(const packFile&)> serve;
  };
  const row rows[] = {
      {"body shorter",
       [this](const packFile& f) {
         server.setFault(f.entry.URL, serverFault().shorter(10));
         return "beta.jar (download): size expected=" + std::to_string(f.entry.Size) +
                " found=" + std::to_string(f.entry.Size - 10);
       }},
      {"body longer: one byte more is all that is read",
       [this](const packFile& f) {
         server.setFault(f.entry.URL, serverFault().longer(100));
         return "beta.jar (download): size expected=" + std::to_string(f.entry.Size) +
                " found=" + std::to_string(f.entry.Size + 1);
       }},
      {"other bytes of the same length",
       [this](const packFile& f) {
         std::string other = f.bytes;
         other[other.size() / 2] ^= 0x55;
         server.setFile(f.entry.URL, other);
         return "beta.jar (download): sha256 expected=" + shortDigest(f.entry.SHA256) +
                " found=" + shortDigest(sha256Hex(other));
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(paths.modsDir);
    std::filesystem::remove(paths.logFile);
    const packFile f = beta();
    publish(1100, {f});
    const std::string expected = r.serve(f);
    const error e = pass();
    EXPECT_EQ(e.message(), "download beta.jar: SHA-256/JAR verification failed");
    EXPECT_THAT(logText(), HasSubstr("] [INFO] file check failed: " + expected + "\n"));
    server.clearFault(f.entry.URL);
  }
}

// Files that the pack lists as they are, so that only the archive tests can fail.
TEST_F(SupportLines, AFailedArchiveTestIsNamed) {
  struct row {
    std::string name;
    std::string bytes;
    std::string expected;  // the start of what follows "file check failed: beta.jar (download): "
  };
  const row rows[] = {
      {"not a zip archive", std::string(300, 'j'), "not a zip archive: "},
      {"a zip without the mod descriptor",
       zipBytes({{"META-INF/MANIFEST.MF", std::string(300, 'm')}}), "no META-INF/mods.toml\n"},
      {"the descriptor's name in other letter case",
       zipBytes({{"meta-inf/mods.toml", std::string(300, 'm')}}), "no META-INF/mods.toml\n"},
  };
  int64_t revision = 1100;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(paths.logFile);
    packFile f;
    f.bytes = r.bytes;
    f.entry = signedEntry("beta", "beta.jar", f.bytes);
    server.setFile(f.entry.URL, f.bytes);
    publish(revision++, {f});
    EXPECT_EQ(pass().message(), "download beta.jar: SHA-256/JAR verification failed");
    EXPECT_THAT(logText(),
                HasSubstr("] [INFO] file check failed: beta.jar (download): " + r.expected));
  }
}

// An envelope that another key signed (a key move the updater has not followed, or an updater
// built for another pack) is refused as ever; the line before the error names both key ids.
TEST_F(SupportLines, ARefusedSignerIsNamedBesideThePinnedKey) {
  const packFile f = beta();
  const signingKey other = signingKey::generate();
  const std::string payload = manifestJSON(1100, {f.entry});
  struct row {
    std::string name;
    signedEnvelope envelope;
    std::string expected;
  };
  signedEnvelope lowerCaseAlgorithm = key.envelopeFor(payload);
  lowerCaseAlgorithm.Algorithm = "ed25519";
  signedEnvelope noKeyID = key.envelopeFor(payload);
  noKeyID.KeyID = "";
  const row rows[] = {
      {"another key", other.envelopeFor(payload),
       "envelope key_id=" + other.keyID() + " algorithm=Ed25519, pinned key_id=" + key.keyID()},
      {"another algorithm word", lowerCaseAlgorithm,
       "envelope key_id=" + key.keyID() + " algorithm=ed25519, pinned key_id=" + key.keyID()},
      {"no key id", noKeyID,
       "envelope key_id=(none) algorithm=Ed25519, pinned key_id=" + key.keyID()},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(paths.logFile);
    server.setManifest(envelopeJSON(r.envelope));
    EXPECT_EQ(pass().message(), "unexpected signing key");
    EXPECT_THAT(logText(), HasSubstr("] [INFO] signing key refused: " + r.expected + "\n"));
  }

  // An envelope of the pinned key that fails later on names no keys.
  signedEnvelope badSignature = key.envelopeFor(payload);
  badSignature.Signature = other.envelopeFor(payload).Signature;
  std::filesystem::remove(paths.logFile);
  server.setManifest(envelopeJSON(badSignature));
  EXPECT_EQ(pass().message(), "INVALID SIGNATURE");
  EXPECT_THAT(logText(), ::testing::Not(HasSubstr("signing key refused")));
}

// A marker that leaves doubt holds the prepared update back as a running game does; the line says
// which doubt it was. A marker that names a process that has ended leaves no doubt and no line.
TEST_F(SupportLines, AGameCountedAsRunningOutOfDoubtSaysWhy) {
  struct row {
    std::string name;
    std::function<void()> mark;
    std::string expected;  // the start of what follows "game counted as running: "
  };
  const row rows[] = {
      {"a directory where the marker should be",
       [this] { std::filesystem::create_directories(paths.gameMarker); }, "marker unreadable: "},
      {"a marker larger than the game side ever writes",
       [this] { markGame(std::string(config::kMaxGameSideFileBytes + 1, '7')); },
       "marker unreadable: "},
      {"white space only", [this] { markGame(" \n\t"); },
       "marker incomplete: 0 of at least 2 fields\n"},
      {"a process id alone", [this] { markGame("4242\n"); },
       "marker incomplete: 1 of at least 2 fields\n"},
      {"a first field that is no process id", [this] { markGame("minecraft 1.20.1"); },
       "process check failed: \"minecraft\" is not a process id\n"},
      {"a process id of 0", [this] { markGame("0 session"); },
       "process check failed: \"0\" is not a process id\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(paths.modsDir);
    std::filesystem::remove(paths.logFile);
    std::filesystem::remove_all(paths.gameMarker);
    r.mark();
    const packFile f = beta();
    publish(1100, {f});
    ASSERT_FALSE(pass());
    EXPECT_EQ(verified().state, "RESTART_REQUIRED");
    EXPECT_THAT(logText(), HasSubstr("] [INFO] game counted as running: " + r.expected));
  }

  std::filesystem::remove_all(paths.gameMarker);
  std::filesystem::remove(paths.logFile);
  markGame("2147483646 session");  // above any process id Linux or Windows hands out here
  ASSERT_FALSE(pass());
  EXPECT_EQ(verified().state, "CURRENT");
  EXPECT_THAT(logText(), ::testing::Not(HasSubstr("game counted as running")));
}

}  // namespace
}  // namespace ostrune::testing
