// A jar that another program keeps open without sharing cannot be deleted or replaced: after the
// retries the pass fails with the system's error, and one line names the holders as far as the
// Restart Manager can (Wine's names none).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/pack_fixture.h"
#include "support/child_process_windows.h"

namespace ostrune::testing {
namespace {

class HeldJar : public packFixture {};

TEST_F(HeldJar, AHeldJarKeepsItsErrorAndItsHoldersAreLookedFor) {
  const packFile mod = modFile("mod", "mod.jar");
  publish(1100, {mod});
  std::filesystem::create_directories(paths.modsDir);
  struct heldCase {
    const char* what;
    std::string name;
  };
  const heldCase cases[] = {
      {"an unlisted jar to delete", "old.jar"},
      {"a listed jar to replace", "mod.jar"},
  };
  for (const heldCase& c : cases) {
    writeFile(modPath(c.name), "held");
    windowsChild holder(L"hold-file " + quotedArg(modPath(c.name)));
    ASSERT_EQ(holder.readLine(), "held") << c.what;
    const error e = pass();
    ASSERT_TRUE(e) << c.what;
    EXPECT_THAT(e.message(), ::testing::HasSubstr(c.name)) << c.what;
    EXPECT_THAT(logText(), ::testing::ContainsRegex("\\[INFO\\] .*\\\\" + c.name + " is held by "))
        << c.what;
  }
}

}  // namespace
}  // namespace ostrune::testing
