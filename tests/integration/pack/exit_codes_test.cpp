// Every command's wrong command lines: a malformed value or a missing required option exits 2
// with the command's usage and changes nothing; a well-formed value that the pack's rules refuse
// exits 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "pack_workspace.h"

namespace ostrune::pack {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class PackExitCodes : public packWorkspace {};

// The command names that "ostrune-pack help" lists under "Commands:".
std::set<std::string> listedCommands() {
  const binaryOutcome help = runPackBinary({"help"});
  std::set<std::string> names;
  bool inList = false;
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    if (line == "Commands:") {
      inList = true;
    } else if (inList && line.starts_with("  ") && line.size() > 2 && line[2] != ' ') {
      names.insert(line.substr(2, line.find(' ', 2) - 2));
    } else if (inList && line.empty()) {
      break;
    }
  }
  return names;
}

TEST_F(PackExitCodes, WrongCommandLinesExitTwoWithTheUsageAndChangeNothing) {
  const std::string mods = dir / "mods", out = dir / "out", pack = dir / "pack";
  const std::string key = privateKey(), pub = publicKey();
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string said;  // on standard error
  } cases[] = {
      {{"keygen"}, 2, "--out is required"},
      {{"keygen", "--out"}, 2, "--out needs a value"},
      {{"keygen", "--out", ""}, 2, "--out is required"},
      {{"build", "--mods", mods, "--out", out}, 2, "--revision is required"},
      {{"build", "--mods", mods, "--revision", "nxt", "--out", out},
       2,
       "--revision \"nxt\": not a whole number (or next)"},
      {{"build", "--mods", mods, "--revision", "next", "--out", out},
       2,
       "--revision next: build has no pack directory"},
      {{"build", "--mods", mods, "--revision", "1064", "--date", "2025-02-01", "--out", out},
       2,
       "--date \"2025-02-01\": not a calendar date"},
      {{"build", "--mods", mods, "--revision", "1064", "--date", "2025.02.29", "--out", out},
       2,
       "--date \"2025.02.29\": not a calendar date"},
      {{"build", "--mods", mods, "--revision", "1064", "--no-companion=yes", "--out", out},
       2,
       "--no-companion takes no value"},
      {{"build", "--mods", mods, "--revision", "5", "--out", out}, 1, "revision"},
      {{"sign", "--key", key, "--out", out}, 2, "--manifest is required"},
      {{"verify", "--public-key", pub}, 2, "the ENVELOPE argument is missing"},
      {{"verify", "--public-key", pub, "a.json", "b.json"}, 2, "unexpected argument \"b.json\""},
      {{"verify", "--envelope", "a.json"}, 2, "unknown option --envelope"},
      {{"publish", "--mods", mods, "--revision", "1064", "--key", key}, 2, "--dir is required"},
      {{"publish", "--mods", mods, "--revision", "nxt", "--key", key, "--dir", pack},
       2,
       "--revision \"nxt\": not a whole number"},
      {{"publish", "--mods", mods, "--revision", "next", "--key", key, "--dir", pack, "--date",
        "1.1.1"},
       2,
       "--date \"1.1.1\""},
      {{"publish", "--mods", mods, "--revision", "next", "--key", key, "--dir", pack, "--notify",
        "ftp://127.0.0.1/pub"},
       2,
       "--notify ftp://127.0.0.1/pub: not an http:// or https:// URL"},
      {{"check"}, 2, "--dir or --url is required"},
      {{"check", "--dir", pack}, 1, "no envelope"},
      {{"prune", "--dir", pack, "--min-age", "3w"}, 2, "--min-age \"3w\": not a whole number"},
      {{"prune", "--dir", pack, "--min-age", "1 week"}, 2, "--min-age \"1 week\""},
      {{"prune", "--dir", pack, "--min-age", "0"}, 1, "removes nothing"},
      {{"notify", "--dir", pack}, 2, "the URL argument is missing"},
      {{"notify", "http://127.0.0.1:9/pub"}, 2, "--dir or --data is required"},
      {{"notify", "ftp://127.0.0.1/pub", "--data", "x"}, 2, "not an http:// or https:// URL"},
      {{"notify", "http://127.0.0.1:9/pub", "--data", "x", "--event", "a\nb"},
       2,
       "an event name is one line of text"},
      {{"notify", "http://127.0.0.1:9/pub", "--dir", pack}, 1, "manifest-v2.json"},
      {{"serve", "--listen", "127.0.0.1:0"}, 2, "--dir is required"},
      {{"serve", "--dir", pack, "--listen", "47101"}, 2, "--listen 47101: not HOST:PORT"},
      {{"serve", "--dir", pack, "--listen", "127.0.0.1:65536"}, 2, "not HOST:PORT"},
      {{"serve", "--dir", pack, "--tls-cert", "cert.pem"},
       2,
       "--tls-cert and --tls-key go together"},
      {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
  };
  std::set<std::string> covered;
  for (const auto& c : cases) {
    const binaryOutcome run = runPackBinary(c.args);
    const std::string shown = fmt::format("{}", fmt::join(c.args, " "));
    EXPECT_EQ(run.exitCode, c.exitCode) << shown << "\n" << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.said)) << shown;
    if (c.exitCode == 2 && c.args[0] != "frobnicate") {
      EXPECT_THAT(run.err, HasSubstr("Usage: ostrune-pack " + c.args[0])) << shown;
    }
    EXPECT_EQ(run.out, "") << shown;
    EXPECT_FALSE(fs::exists(out)) << shown;
    EXPECT_FALSE(fs::exists(pack)) << shown;
    covered.insert(c.args[0]);
  }
  for (const std::string& name : listedCommands()) {
    EXPECT_TRUE(name == "help" || covered.contains(name)) << name << " has no case";
  }
  EXPECT_GE(listedCommands().size(), 9u);
}

}  // namespace
}  // namespace ostrune::pack
