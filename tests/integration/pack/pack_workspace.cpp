/*
 * Prepares the key pair and mods folder that the pack tests start from and runs the tool on them.
 * It runs either as a child process, with pipes or a terminal, or as a direct call with string
 * streams standing in for its output.
 */
#include "pack_workspace.h"

#include <filesystem>
#include <sstream>

#include "fixtures/test_jars.h"
#include "pack/commands.h"
#include "pack/keys.h"

namespace ostrune::testing {

std::string writeModJar(const std::string& dir, std::string_view name, std::string_view label) {
  const std::string path = dir + "/" + std::string(name);
  writeJar(path, modJarEntries(label));
  return path;
}

std::string writeCompanionJar(const std::string& dir) {
  const std::string path = dir + "/ostrune_background_updater.jar";
  std::vector<jarEntry> entries = modJarEntries("companion");
  // This extra entry is what sets the companion apart from an ordinary mod jar.
  entries.push_back(
      {"com/ostrune/backgroundupdater/BackgroundUpdaterMain.class", "\xCA\xFE\xBA\xBE"});
  writeJar(path, entries);
  return path;
}

void packWorkspace::SetUp() {
  // A fatal failure here ends SetUp, and the test body is then skipped.
  ASSERT_TRUE(pack::generateKeyPair(dir / "key"));
  std::filesystem::create_directory(dir / "mods");
  alpha = writeModJar(dir / "mods", "alpha.jar", "alpha");
  beta = writeModJar(dir / "mods", "beta.jar", "beta");
  companion = writeCompanionJar(dir / "mods");
}

namespace {

std::vector<std::string> packCommand(const std::vector<std::string>& args) {
  // A child process expects the program itself as its first argument; runPackTool takes the
  // arguments without it.
  std::vector<std::string> argv{OSTRUNE_PACK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

binaryOutcome runPackBinary(const std::vector<std::string>& args) {
  return runBinary(packCommand(args));
}

binaryOutcome runPackOnTerminal(const std::vector<std::string>& args) {
  binaryRunOptions options;
  options.output = binaryRunOptions::streams::terminal;
  return runBinary(packCommand(args), options);
}

binaryOutcome runPackInProcess(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = pack::runPackTool(args, out, err);
  return {code, out.str(), err.str()};
}

}  // namespace ostrune::testing
