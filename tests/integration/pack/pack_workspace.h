// Shared by the pack tool's tests: a folder of real mod jars and the built binary as a child.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/binary_run.h"
#include "support/test_support.h"

namespace ostrune::testing {

// Writes a mod jar (META-INF/mods.toml inside, well over 128 bytes) named `name` into `dir`;
// `label` makes its bytes differ from other jars.
std::string writeModJar(const std::string& dir, std::string_view name, std::string_view label);

// Writes the companion jar (the mod jar that also holds the updater's main class) as
// ostrune_background_updater.jar into `dir`.
std::string writeCompanionJar(const std::string& dir);

// A temporary folder holding a fresh key pair in key/, and in mods/ the companion jar and two
// mod jars.
class packWorkspace : public ::testing::Test {
 protected:
  void SetUp() override;
  std::string privateKey() const { return dir / "key/private-key.pem"; }
  std::string publicKey() const { return dir / "key/public-key.txt"; }

  tempDir dir;
  std::string alpha;      // mods/alpha.jar
  std::string beta;       // mods/beta.jar
  std::string companion;  // mods/ostrune_background_updater.jar
};

// Runs the built ostrune-pack with `args` and waits for it.
binaryOutcome runPackBinary(const std::vector<std::string>& args);
// The same on a pseudo-terminal: what it wrote there, standard output and error together.
binaryOutcome runPackOnTerminal(const std::vector<std::string>& args);
// The tool's commands called in this process, as main calls them.
binaryOutcome runPackInProcess(const std::vector<std::string>& args);

}  // namespace ostrune::testing

// The pack tool's tests are written in its namespace; these are the helpers and matchers they
// share.
namespace ostrune::pack {

using ostrune::testing::binaryOutcome;
using ostrune::testing::packWorkspace;
using ostrune::testing::readFile;
using ostrune::testing::runPackBinary;
using ostrune::testing::runPackInProcess;
using ostrune::testing::runPackOnTerminal;
using ostrune::testing::tempDir;
using ostrune::testing::writeFile;
using ostrune::testing::writeModJar;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

}  // namespace ostrune::pack
