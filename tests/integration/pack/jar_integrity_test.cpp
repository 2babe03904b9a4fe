// A jar damaged inside (what `unzip -t` would report) is refused by build and publish, naming the
// jar and the entry; the directory alone does not show it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>

#include "fixtures/test_jars.h"
#include "pack/jar_integrity.h"
#include "pack_workspace.h"

namespace ostrune::pack {
namespace {

using ostrune::testing::jarEntry;
using ostrune::testing::zipBytes;

const std::string kText = "deflated text that repeats itself, deflated text that repeats itself";

std::vector<jarEntry> entries() {
  std::vector<jarEntry> out = ostrune::testing::modJarEntries("damaged");
  out.push_back({"notes.txt", kText + kText + kText});  // deflated
  return out;
}

uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// Where the data of the entry `name` begins, read from its local header (the first time the name
// appears in the archive).
size_t dataOf(const std::string& zip, const std::string& name) {
  const size_t namedAt = zip.find(name);
  const size_t header = namedAt - 30;
  return namedAt + name.size() + le16(zip, header + 28);
}

TEST(WholeJar, AnEntryDamagedInsideIsRefusedNamingTheJarAndTheEntry) {
  struct damage {
    const char* what;
    std::function<void(std::string& zip)> apply;
    std::string entry;
    std::string says;
  };
  const std::vector<damage> cases = {
      {"a stored entry's byte", [](std::string& z) { z[dataOf(z, "padding.bin") + 10] ^= 1; },
       "padding.bin", "CRC-32"},
      {"a deflated entry's byte", [](std::string& z) { z[dataOf(z, "notes.txt") + 3] ^= 0x55; },
       "notes.txt", ""},
      {"the local header's name", [](std::string& z) { z[z.find("notes.txt")] = 'N'; }, "notes.txt",
       "the local header names another entry"},
      {"the local header's CRC-32", [](std::string& z) { z[z.find("padding.bin") - 30 + 14] ^= 1; },
       "padding.bin", "the local header gives another CRC-32 or size"},
  };
  for (const damage& c : cases) {
    tempDir mods;
    ostrune::testing::writeCompanionJar(mods.path());
    std::string zip = zipBytes(entries());
    const std::string path = mods / "damaged.jar";
    ostrune::testing::writeFile(path, zip);
    ASSERT_FALSE(checkWholeJar(path)) << c.what << ": the undamaged jar";
    c.apply(zip);
    ostrune::testing::writeFile(path, zip);

    const error e = checkWholeJar(path);
    ASSERT_TRUE(e) << c.what;
    EXPECT_THAT(e.message(), AllOf(StartsWith(path + ": entry \"" + c.entry + "\" is damaged: "),
                                   HasSubstr(c.says)))
        << c.what;
    const binaryOutcome build = runPackInProcess(
        {"build", "--mods", mods.path(), "--revision", "1064", "--out", mods / "manifest.json"});
    EXPECT_EQ(build.exitCode, 1) << c.what;
    EXPECT_THAT(build.err, HasSubstr(e.message())) << c.what << ": " << build.err;
  }
}

class WholeJarPublish : public packWorkspace {};

TEST_F(WholeJarPublish, PublishRefusesADamagedJarAndWritesNothing) {
  std::string zip = ostrune::testing::modJarBytes("beta");
  zip[dataOf(zip, "padding.bin")] ^= 1;
  writeFile(beta, zip);
  const binaryOutcome published =
      runPackInProcess({"publish", "--mods", dir / "mods", "--revision", "1064", "--key",
                        privateKey(), "--dir", dir / "pack"});
  EXPECT_EQ(published.exitCode, 1);
  EXPECT_THAT(published.err, HasSubstr(beta + ": entry \"padding.bin\" is damaged: CRC-32"))
      << published.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "pack/manifest-v2.json"));
}

}  // namespace
}  // namespace ostrune::pack
