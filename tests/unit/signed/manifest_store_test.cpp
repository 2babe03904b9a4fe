#include "signed/manifest_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/config.h"
#include "fixtures/test_keys.h"
#include "platform_files.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

using testing::signingKey;
using ::testing::StartsWith;
using testing::tempDir;

const signingKey& key() {
  static const signingKey k = signingKey::generate();
  return k;
}

struct verified {
  std::string raw;
  manifest m;
};

// A verified envelope of `revision`; `label` changes the payload without changing the revision.
verified envelopeOf(int64_t revision, std::string_view label = "a", std::string_view spacing = "") {
  const manifestMod mod = testing::signedEntry(std::string(label), std::string(label) + ".jar",
                                               std::string(200, label[0]));
  const std::string raw =
      std::string(spacing) + key().envelope(testing::manifestJSON(revision, {mod}));
  result<manifest> m = verifyProduction(raw, key().publicBase64());
  if (!m) throw std::runtime_error(m.error().message());
  return {raw, std::move(*m)};
}

error remember(const tempDir& dir, const verified& v) {
  return rememberManifest(dir.path(), v.raw, v.m, key().publicBase64());
}

std::string storedPath(const tempDir& dir) {
  return dir / std::string(config::kStoredManifestName);
}

TEST(RememberManifest, FirstEnvelopeIsStoredByteForByte) {
  tempDir dir;
  const verified v = envelopeOf(1100, "a", " \n");
  ASSERT_FALSE(remember(dir, v));
  EXPECT_EQ(testing::readFile(storedPath(dir)), v.raw);
}

TEST(RememberManifest, HigherRevisionReplacesTheStoredCopy) {
  tempDir dir;
  ASSERT_FALSE(remember(dir, envelopeOf(1100)));
  const verified newer = envelopeOf(1101, "b");
  ASSERT_FALSE(remember(dir, newer));
  EXPECT_EQ(testing::readFile(storedPath(dir)), newer.raw);
}

TEST(RememberManifest, OlderRevisionOrOtherPayloadOfTheSameRevisionIsRefused) {
  for (const verified& offered : {envelopeOf(1099), envelopeOf(1100, "b")}) {
    tempDir dir;
    const verified stored = envelopeOf(1100);
    ASSERT_FALSE(remember(dir, stored));
    const error e = remember(dir, offered);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), "manifest rollback or revision conflict");
    EXPECT_EQ(testing::readFile(storedPath(dir)), stored.raw);
  }
}

TEST(RememberManifest, SamePayloadInAnotherEnvelopeLeavesTheFileUntouched) {
  tempDir dir;
  const verified stored = envelopeOf(1100);
  ASSERT_FALSE(remember(dir, stored));
  // An hour back: a rewrite, in place or by rename, would give the file a new time.
  const auto file = testing::nativePath(storedPath(dir));
  const auto before = std::filesystem::last_write_time(file) - std::chrono::hours(1);
  std::filesystem::last_write_time(file, before);
  const verified again = envelopeOf(1100, "a", "\n\n");
  ASSERT_NE(again.raw, stored.raw);
  ASSERT_FALSE(remember(dir, again));
  EXPECT_EQ(testing::readFile(storedPath(dir)), stored.raw);
  EXPECT_EQ(std::filesystem::last_write_time(file), before);  // not even rewritten
}

// Remembering a newer envelope fails with `expected` (exact, or its start when it ends in a
// space), and fails again: the stored state is left as it was.
void expectEveryCallBlocked(const tempDir& dir, const std::string& expected,
                            const std::string& name) {
  const verified offered = envelopeOf(1200);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const error e = remember(dir, offered);
    ASSERT_TRUE(e) << name;
    if (expected.ends_with(' ')) {
      EXPECT_THAT(e.message(), StartsWith(expected)) << name << ": " << e.message();
    } else {
      EXPECT_EQ(e.message(), expected) << name;
    }
  }
}

// Writes an envelope of a fresh key, changed by `edit`, at the path it is given.
std::function<void(const std::string&)> otherKeysEnvelope(
    std::function<void(signedEnvelope&)> edit) {
  return [edit](const std::string& path) {
    signedEnvelope e = signingKey::generate().envelopeFor(envelopeOf(1064).m.Payload);
    edit(e);
    testing::writeFile(path, envelopeJSON(e));
  };
}

TEST(RememberManifest, WhatIsNotAStoredEnvelopeBlocksEveryCall) {
  struct stateCase {
    std::string name;
    std::function<void(const std::string& path)> make;
    std::string expected;  // exact message, or its start when it ends in a space
  };
  const stateCase cases[] = {
      {"directory", [](const std::string& p) { std::filesystem::create_directory(p); },
       "invalid manifest state"},
      {"3145729 bytes",
       [](const std::string& p) {
         std::string raw = envelopeOf(1064).raw;
         raw.resize(kMaxEnvelopeBytes + 1, ' ');
         testing::writeFile(p, raw);
       },
       "invalid manifest state"},
      {"not JSON", [](const std::string& p) { testing::writeFile(p, "garbage"); }, "json: "},
      {"the pinned key's id over another key's signature",
       otherKeysEnvelope([](signedEnvelope& e) { e.KeyID = key().keyID(); }), "INVALID SIGNATURE"},
      {"another key's id over a signature of the wrong size",
       otherKeysEnvelope([](signedEnvelope& e) { e.Signature = "AAAA"; }),
       "unexpected signing key"},
      {"another algorithm", otherKeysEnvelope([](signedEnvelope& e) { e.Algorithm = "ed25519"; }),
       "unexpected signing key"},
      {"valid envelope of an invalid manifest",
       [](const std::string& p) {
         testing::writeFile(p, key().envelope(testing::manifestJSON(1064, {})));
       },
       "invalid pack protocol/revision"},
  };
  for (const stateCase& c : cases) {
    tempDir dir;
    c.make(storedPath(dir));
    expectEveryCallBlocked(dir, c.expected, c.name);
  }
}

// The pack moved to the pinned key: the old key's copy, whatever its revision, gives way once,
// and the pinned key's rules hold from then on.
TEST(RememberManifest, SoundEnvelopeOfAnotherKeyIsReplacedOnceAndNamed) {
  tempDir dir;
  const signingKey previous = signingKey::generate();
  testing::writeFile(storedPath(dir), previous.envelope(envelopeOf(5000, "z").m.Payload));
  result<std::optional<manifest>> read = readStoredManifest(dir.path(), key().publicBase64());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_FALSE(*read);  // absent, for the pass that would apply from it

  const verified moved = envelopeOf(1100);
  std::string replaced = "untouched";
  ASSERT_FALSE(rememberManifest(dir.path(), moved.raw, moved.m, key().publicBase64(), &replaced));
  EXPECT_EQ(replaced, previous.keyID());
  EXPECT_EQ(testing::readFile(storedPath(dir)), moved.raw);

  EXPECT_EQ(remember(dir, envelopeOf(1099)).message(), "manifest rollback or revision conflict");
  const verified next = envelopeOf(1101, "b");
  ASSERT_FALSE(rememberManifest(dir.path(), next.raw, next.m, key().publicBase64(), &replaced));
  EXPECT_EQ(replaced, "");
}

TEST(RememberManifest, LinkToAValidEnvelopeBlocksEveryCall) {
  tempDir dir;
  const std::string path = storedPath(dir);
  testing::writeFile(path + ".real", envelopeOf(1064).raw);
  if (const std::optional<std::string> why = testing::makeFileLink(path + ".real", path)) {
    GTEST_SKIP() << *why;
  }
  expectEveryCallBlocked(dir, "invalid manifest state", "link");
}

TEST(RememberManifest, StoredFileOfExactlyTheLimitIsReadAndVerified) {
  tempDir dir;
  std::string raw = envelopeOf(1100).raw;
  raw.resize(kMaxEnvelopeBytes, ' ');
  testing::writeFile(storedPath(dir), raw);
  EXPECT_EQ(remember(dir, envelopeOf(1099)).message(), "manifest rollback or revision conflict");
  EXPECT_FALSE(remember(dir, envelopeOf(1101)));
}

TEST(RememberManifest, LookUpAndWriteErrorsPassThrough) {
  tempDir dir;
  // A name longer than any file system allows: the first call that meets it fails.
  const std::string tooLong = dir / std::string(300, 'd');
  const verified v = envelopeOf(1100);
  const error lookUp = rememberManifest(tooLong, v.raw, v.m, key().publicBase64());
  ASSERT_TRUE(lookUp);
  EXPECT_THAT(lookUp.message(), StartsWith(std::string(testing::kTooLongNameFailsIn) + " "))
      << lookUp.message();

  const error missing = rememberManifest(dir / "absent", v.raw, v.m, key().publicBase64());
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing.is(errorKind::notExist)) << missing.message();
}

}  // namespace
}  // namespace ostrune
