// The man page and bash completion made from help texts: what man shows is the help text itself,
// characters that roff would take as requests or escapes included, and the completion offers each
// command's own options.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "pack/help_pages.h"
#include "pack_workspace.h"

namespace ostrune::pack {
namespace {

using ostrune::testing::binaryRunOptions;
using ostrune::testing::runBinary;
using ::testing::HasSubstr;

// The tool's full path, or empty when it is not installed.
std::string onPath(const std::string& tool) {
  std::string found = runBinary({"/bin/sh", "-c", "command -v " + tool}).out;
  while (!found.empty() && found.back() == '\n') found.pop_back();
  return found;
}

TEST(HelpPages, ManShowsEveryHelpLineAsWritten) {
  const std::string man = onPath("man");
  if (man.empty()) GTEST_SKIP() << "man is not installed (scripts/setup.sh installs man-db)";
  const std::string overview =
      "tool: does things.\n\nUsage: tool <command>\n       tool --version\n\nCommands:\n"
      "  first   the first\n\nExit codes:\n  0  done\n  2  wrong\n";
  const std::vector<std::string> tricky = {
      "Usage: tool first --dir DIR [--min-age AGE]",
      ".TH a line that starts with a dot",
      "'quoted at the start",
      R"(a backslash \n and \fB stay as typed, and C:\Users\Игрок too)",
      "  --dir DIR    indented, with  two  spaces kept",
  };
  std::string usage;
  for (const std::string& line : tricky) usage += line + "\n";
  const std::vector<commandHelp> commands = {{"first", usage, {"dir", "min-age"}, {"dry-run"}}};
  tempDir dir;
  const std::string page = dir / "tool.1";
  writeFile(page, manPage(overview, commands, "9.9.9"));
  binaryRunOptions options;
  options.environment =
      std::vector<std::string>{"MANWIDTH=200", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
  const binaryOutcome shown = runBinary({man, "-l", page}, options);
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  for (const std::string& line : tricky) EXPECT_THAT(shown.out, HasSubstr(line)) << shown.out;
  EXPECT_THAT(shown.out, HasSubstr("ostrune-pack - does things"));
  EXPECT_THAT(shown.out, HasSubstr("tool --version"));
  EXPECT_THAT(shown.out, HasSubstr("2  wrong"));
  EXPECT_THAT(shown.out, HasSubstr("ostrune-pack 9.9.9"));
}

TEST(HelpPages, CompletionOffersCommandsAndEachCommandsOwnOptions) {
  const std::string bash = onPath("bash");
  if (bash.empty()) GTEST_SKIP() << "no bash";
  const std::vector<commandHelp> commands = {
      {"first", "", {"dir", "min-age"}, {"dry-run"}},
      {"second", "", {"out"}, {}},
  };
  tempDir dir;
  const std::string script = dir / "completion";
  writeFile(script, bashCompletion(commands));
  const auto offered = [&](const std::vector<std::string>& words) {
    std::vector<std::string> argv = {
        bash, "-c",
        R"(source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _ostrune_pack
           printf '%s ' "${COMPREPLY[@]}")",
        "_", script};
    argv.insert(argv.end(), words.begin(), words.end());
    return runBinary(argv).out;
  };
  const struct {
    std::vector<std::string> words;
    std::string offered;
  } cases[] = {
      {{"ostrune-pack", ""}, "first second help --help --version "},
      {{"ostrune-pack", "s"}, "second "},
      {{"ostrune-pack", "help", ""}, "first second help "},
      {{"ostrune-pack", "first", "--"}, "--dir --min-age --dry-run --help "},
      {{"ostrune-pack", "first", "--m"}, "--min-age "},
      {{"ostrune-pack", "second", "--"}, "--out --help "},
      {{"ostrune-pack", "second", "--out", "fi"}, " "},  // a file name: bash's own completion
      {{"ostrune-pack", "third", "--"}, " "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(offered(c.words), c.offered) << fmt::format("{}", fmt::join(c.words, " "));
  }
}

}  // namespace
}  // namespace ostrune::pack
