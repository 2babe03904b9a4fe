#include "pack/commands.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/config.h"
#include "base/text.h"
#include "pack/command.h"
#include "pack/command_args.h"
#include "pack/value_forms.h"

namespace ostrune::pack {

const errorKind notifyFailed{"published, notification failed"};

namespace {

constexpr std::string_view kOverview =
    R"(ostrune-pack: keys, manifests and packs for ostrune-updater.

Usage: ostrune-pack <command> [options]
       ostrune-pack --version

Commands:
  keygen    make an Ed25519 signing key pair
  build     write the manifest of a folder of mod jars
  sign      sign a manifest into the envelope that clients download
  verify    check an envelope exactly as ostrune-updater does
  publish   build, sign and lay out a pack directory in one step
  check     check that every jar a pack directory's envelope lists is there, intact and
            readable, or (--url) the release as players receive it
  prune     remove old jars that a pack directory's envelope no longer lists
  notify    tell the push engine's subscribers that a new pack is out
  serve     serve a pack directory over HTTP (for development)
  help      show this text, or "help COMMAND" the options of a command

Run "ostrune-pack help COMMAND" or "ostrune-pack COMMAND --help" for the options of a command.

Exit codes:
  0  done
  1  refused or failed (the reason is on standard error)
  2  the command line is wrong (an unknown command or option, a missing or malformed value,
     a missing required option); the usage of the command follows
  3  publish --notify: published, but the notification failed (the pack is out; daemons take it
     on their fallback timer, or run notify again)
)";

// publish --notify: published, but the notification failed.
constexpr int kExitNotifyFailed = 3;

const std::vector<command>& commands() {
  static const std::vector<command> all = {keygenCommand(), buildCommand(),   signCommand(),
                                           verifyCommand(), publishCommand(), checkCommand(),
                                           pruneCommand(),  notifyCommand(),  serveCommand()};
  return all;
}

}  // namespace

std::string_view overviewHelp() { return kOverview; }

std::vector<commandHelp> commandHelps() {
  std::vector<commandHelp> out;
  for (const command& c : commands()) out.push_back({c.name, c.usage, c.options, c.switches});
  return out;
}

int runPackTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                bool terminal) {
  const auto& all = commands();
  const auto find = [&](std::string_view name) {
    return std::find_if(all.begin(), all.end(), [&](const command& c) { return c.name == name; });
  };
  // An unknown command, with the nearest one suggested; an option before any command is one of
  // the two that stand alone.
  const auto unknown = [&](std::string_view name) {
    std::string said;
    if (startsWith(name, "-")) {
      const std::string near = closestName(
          name.substr(std::min(name.find_first_not_of('-'), name.size())), {"version", "help"});
      said = fmt::format("unknown option \"{}\"{}", name,
                         near.empty() ? "" : fmt::format("; did you mean --{}?", near));
    } else {
      std::vector<std::string_view> names = {"help"};
      for (const command& c : all) names.push_back(c.name);
      const std::string near = closestName(name, names);
      said = fmt::format("unknown command \"{}\"{}", name,
                         near.empty() ? "" : fmt::format("; did you mean \"{}\"?", near));
    }
    err << fmt::format("ostrune-pack: {}\n\n{}", said, kOverview);
    return 2;
  };
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    if (args.size() >= 2 && args[0] == "help") {
      const auto cmd = find(args[1]);
      if (cmd == all.end()) return unknown(args[1]);
      out << cmd->usage;
      return 0;
    }
    const bool asked = !args.empty();
    (asked ? out : err) << kOverview;
    return asked ? 0 : 2;
  }
  if (args[0] == "--version") {
    out << fmt::format("ostrune-pack {}\n", config::kVersion);
    return 0;
  }
  const auto cmd = find(args[0]);
  if (cmd == all.end()) return unknown(args[0]);
  result<commandArgs> parsed = parseCommandArgs(
      std::vector<std::string>(args.begin() + 1, args.end()), cmd->options, cmd->switches);
  if (parsed && parsed->help) {
    out << cmd->usage;
    return 0;
  }
  const size_t takes = cmd->positional.size();
  if (parsed && parsed->positional.size() > takes) {
    parsed = fail(fmt::format("unexpected argument \"{}\"", parsed->positional[takes]));
  } else if (parsed && parsed->positional.size() < takes) {
    parsed =
        fail(fmt::format("the {} argument is missing", cmd->positional[parsed->positional.size()]));
  }
  if (parsed) {
    if (error e = checkRequired(*parsed, cmd->required)) parsed = fail(e);
  }
  if (parsed) {
    if (error e = checkValueForms(*parsed, cmd->positional)) parsed = fail(e);
  }
  const auto wrongLine = [&](const error& e) {
    err << fmt::format("ostrune-pack {}: {}\n\n{}", cmd->name, e.message(), cmd->usage);
    return 2;
  };
  if (!parsed) return wrongLine(parsed.error());
  if (error e = cmd->run(*parsed, commandContext{out, err, terminal})) {
    if (e.is(wrongCommandLine)) return wrongLine(e);
    err << fmt::format("ostrune-pack {}: {}\n", cmd->name, e.message());
    return e.is(notifyFailed) ? kExitNotifyFailed : 1;
  }
  return 0;
}

}  // namespace ostrune::pack
