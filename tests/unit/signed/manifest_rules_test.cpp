#include "signed/manifest_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "signed/envelope_writer.h"
#include "signed/manifest_json.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

manifestMod entry(std::string id, std::string file) {
  manifestMod m;
  m.ID = std::move(id);
  m.File = std::move(file);
  m.Size = 4096;
  m.SHA256 = kDigest;
  m.URL = modURL(kDigest, m.File);
  m.Version = 1;
  return m;
}

manifest goodManifest() {
  manifest m;
  m.Version = "2025.01.31-r1064";
  m.Project = "OSTRUNE";
  m.Protocol = 2;
  m.Minecraft = "1.20.1";
  m.Forge = "47.4.16";
  m.Revision = 1064;
  m.Mods = {entry("alpha", "Alpha.jar"), entry("beta", "beta.jar"), entry("gamma", "gamma.jar")};
  return m;
}

void rename(manifestMod& mod, std::string file) {
  mod.File = std::move(file);
  mod.URL = modURL(mod.SHA256, mod.File);
}

struct expectedFault {
  manifestRule rule;
  std::string field, value;
  size_t entry = 0;
  std::optional<size_t> earlier = std::nullopt;
};

void expectFault(const ruleFault& got, const expectedFault& want, const std::string& what) {
  EXPECT_EQ(got.rule, want.rule) << what;
  EXPECT_EQ(got.field, want.field) << what;
  EXPECT_EQ(got.value, want.value) << what;
  if (isEntryRule(want.rule)) {
    EXPECT_EQ(got.entry, want.entry) << what;
  }
  EXPECT_EQ(got.earlier, want.earlier) << what;
}

TEST(ManifestRules, AGoodManifestHasNoFault) {
  EXPECT_EQ(firstRuleFault(goodManifest()), std::nullopt);
  EXPECT_TRUE(everyRuleFault(goodManifest()).empty());
}

// The fault at which verification stops: its rule, the member, the value, the entry and the entry
// that a clash names.
TEST(ManifestRules, NamesTheFirstFaultWithItsEntryFieldAndValue) {
  using enum manifestRule;
  const struct {
    std::string what;
    std::function<void(manifest&)> edit;
    expectedFault want;
  } cases[] = {
      {"project", [](manifest& m) { m.Project = "ostrune"; }, {project, "project", "ostrune"}},
      {"protocol", [](manifest& m) { m.Protocol = 3; }, {protocol, "pack_protocol", "3"}},
      {"minecraft",
       [](manifest& m) { m.Minecraft = "1.20"; },
       {minecraft, "minecraft_version", "1.20"}},
      {"forge", [](manifest& m) { m.Forge = ""; }, {forge, "forge_version", ""}},
      {"revision below", [](manifest& m) { m.Revision = 1063; }, {revision, "revision", "1063"}},
      {"revision above",
       [](manifest& m) { m.Revision = 9007199254740992; },
       {revision, "revision", "9007199254740992"}},
      {"version form",
       [](manifest& m) { m.Version = "2025.1.31-r1064"; },
       {versionForm, "modpack_version", "2025.1.31-r1064"}},
      {"version revision",
       [](manifest& m) { m.Version = "2025.01.31-r01064"; },
       {versionRevision, "modpack_version", "2025.01.31-r01064"}},
      // The identity is checked before the entries.
      {"identity before count",
       [](manifest& m) { m.Project.clear(), m.Mods.clear(); },
       {project, "project", ""}},
      {"no entries", [](manifest& m) { m.Mods.clear(); }, {noEntries, "mods", "0"}},
      {"too many entries",
       [](manifest& m) { m.Mods.resize(10001, m.Mods[0]); },
       {tooManyEntries, "mods", "10001"}},
      {"file name",
       [](manifest& m) { rename(m.Mods[1], "con.jar"); },
       {fileName, "file", "con.jar", 1}},
      {"file name apart from case",
       [](manifest& m) { rename(m.Mods[2], "alpha.JAR"); },
       {fileTaken, "file", "alpha.JAR", 2, 0}},
      {"id pattern",
       [](manifest& m) { m.Mods[1].ID = std::string("Beta"); },
       {id, "id", "Beta", 1}},
      {"id taken",
       [](manifest& m) { m.Mods[2].ID = std::string("beta"); },
       {idTaken, "id", "beta", 2, 1}},
      {"entry version",
       [](manifest& m) { m.Mods[0].Version = 0; },
       {entryVersion, "version", "0", 0}},
      {"digest",
       [](manifest& m) { m.Mods[0].SHA256 = std::string(64, 'A'); },
       {digest, "sha256", std::string(64, 'A'), 0}},
      {"size", [](manifest& m) { m.Mods[1].Size = 4294967297; }, {size, "size", "4294967297", 1}},
      {"url",
       [](manifest& m) { m.Mods[1].URL = std::string("/x/beta.jar"); },
       {url, "url", "/x/beta.jar", 1}},
      // An entry's checks in order: the name before the id before the size.
      {"name before id and size",
       [](manifest& m) {
         rename(m.Mods[1], "_b.jar");
         m.Mods[1].ID = std::string("B");
         m.Mods[1].Size = 1;
       },
       {fileName, "file", "_b.jar", 1}},
      // The two clashes in their places among an entry's other checks.
      {"name clash before size",
       [](manifest& m) {
         rename(m.Mods[2], "alpha.JAR");
         m.Mods[2].Size = 1;
       },
       {fileTaken, "file", "alpha.JAR", 2, 0}},
      {"name before id clash",
       [](manifest& m) {
         rename(m.Mods[2], "_c.jar");
         m.Mods[2].ID = std::string("beta");
       },
       {fileName, "file", "_c.jar", 2}},
      {"id clash before digest",
       [](manifest& m) {
         m.Mods[2].ID = std::string("beta");
         m.Mods[2].SHA256 = std::string(64, 'A');
       },
       {idTaken, "id", "beta", 2, 1}},
      // The entries in list order: the first entry at fault decides.
      {"earlier entry decides",
       [](manifest& m) {
         m.Mods[2].Size = 1;
         m.Mods[1].Version = 0;
       },
       {entryVersion, "version", "0", 1}},
      // Only their upper cases make these one name, so they are compared after every entry.
      {"upper case after every entry",
       [](manifest& m) {
         rename(m.Mods[0], "s.jar");
         rename(m.Mods[1], "\u017f.jar");
         m.Mods[2].Size = 1;
       },
       {size, "size", "1", 2}},
      {"upper case clash",
       [](manifest& m) {
         rename(m.Mods[0], "s.jar");
         rename(m.Mods[2], "\u017f.jar");
       },
       {fileTaken, "file", "\u017f.jar", 2, 0}},
  };
  for (const auto& c : cases) {
    manifest m = goodManifest();
    c.edit(m);
    const std::optional<ruleFault> got = firstRuleFault(m);
    ASSERT_TRUE(got) << c.what;
    expectFault(*got, c.want, c.what);
  }
}

// Names are folded a word of eight bytes at a time, so lengths around the word matter: each
// letter of the name must count, the last one too.
TEST(ManifestRules, FileNamesOfEveryLengthClashApartFromCase) {
  for (const size_t length : {5, 7, 8, 9, 12, 15, 16, 17, 24, 31, 33, 160}) {
    const std::string stem(length - 4, 'A');
    manifest m = goodManifest();
    rename(m.Mods[0], stem + ".jar");
    rename(m.Mods[1], std::string(length - 5, 'a') + "b.JAR");
    EXPECT_EQ(firstRuleFault(m), std::nullopt) << length;
    rename(m.Mods[2], std::string(length - 4, 'a') + ".JAR");
    const std::optional<ruleFault> got = firstRuleFault(m);
    ASSERT_TRUE(got) << length;
    expectFault(*got, {manifestRule::fileTaken, "file", m.Mods[2].File, 2, 0},
                std::to_string(length));
  }
}

TEST(ManifestRules, EveryFaultListsEachEntrysFirst) {
  using enum manifestRule;
  manifest m = goodManifest();
  for (const char* id : {"delta", "epsilon", "zeta", "eta"}) {
    m.Mods.push_back(entry(id, std::string(id) + ".jar"));
  }
  rename(m.Mods[0], "s.jar");
  m.Mods[1].ID = std::string("S");  // the id pattern
  m.Mods[1].Size = 1;               // ... comes before the size
  rename(m.Mods[2], "S.JAR");       // entry 0's name lower-cased
  rename(m.Mods[3], "\u017f.jar");  // refused for its size, after claiming its name
  m.Mods[3].Size = 1;
  rename(m.Mods[4], "\u017f.JAR");   // entry 3's name lower-cased
  rename(m.Mods[5], "x\u017f.jar");  // one name with entry 6 only upper-cased
  rename(m.Mods[6], "XS.jar");
  const std::vector<ruleFault> all = everyRuleFault(m);
  ASSERT_EQ(all.size(), 5u);
  expectFault(all[0], {id, "id", "S", 1}, "entry 1");
  expectFault(all[1], {fileTaken, "file", "S.JAR", 2, 0}, "entry 2");
  expectFault(all[2], {size, "size", "1", 3}, "entry 3");
  expectFault(all[3], {fileTaken, "file", "\u017f.JAR", 4, 3}, "entry 4");
  // Entry 3 claims no upper-cased name, being refused; entry 5 does, after every entry.
  expectFault(all[4], {fileTaken, "file", "XS.jar", 6, 5}, "entry 6");
}

// The writer walks the reader's description: what it writes reads back as the same manifest,
// escapes included, in the layout that the operator's tool has always written.
TEST(ManifestJSON, ReadsBackAsTheManifestItWrote) {
  manifest m = goodManifest();
  m.Version = "quote \" backslash \\ line\nfeed \x01 \xC5\xBF";
  m.Mods.resize(1);
  const std::string text = manifestJSON(m);
  EXPECT_TRUE(text.starts_with(
      "{\n  \"modpack_version\": \"quote \\\" backslash \\\\ line\\nfeed \\u0001 \xC5\xBF\",\n"))
      << text;
  manifest back;
  ASSERT_FALSE(readJSON(text, back, manifestFields()));
  EXPECT_EQ(back.Version, m.Version);
  EXPECT_EQ(back.Project, m.Project);
  EXPECT_EQ(back.Protocol, m.Protocol);
  EXPECT_EQ(back.Minecraft, m.Minecraft);
  EXPECT_EQ(back.Forge, m.Forge);
  EXPECT_EQ(back.Revision, m.Revision);
  ASSERT_EQ(back.Mods.size(), 1u);
  EXPECT_EQ(back.Mods[0].ID, "alpha");
  EXPECT_EQ(back.Mods[0].File, "Alpha.jar");
  EXPECT_EQ(back.Mods[0].URL, m.Mods[0].URL);
  EXPECT_EQ(back.Mods[0].Size, 4096);
  EXPECT_EQ(back.Mods[0].SHA256, kDigest);
  EXPECT_EQ(back.Mods[0].Version, 1);

  // Two spaces per level, as nlohmann's dump(2), which built manifests before.
  m = goodManifest();
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(manifestJSON(m));
  EXPECT_EQ(doc.dump(2) + "\n", manifestJSON(m));
  m.Mods.clear();
  EXPECT_EQ(nlohmann::ordered_json::parse(manifestJSON(m)).dump(2) + "\n", manifestJSON(m));
}

}  // namespace
}  // namespace ostrune
