// A command of ostrune-pack as the command table holds it: its options, its usage text and the
// function that runs it. Each command makes its own entry, in <name>_command.cpp; commands.cpp
// lists them and runs the one asked for.
#pragma once

#include <functional>
#include <ostream>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pack/command_args.h"

namespace ostrune::pack {

// What a command gets besides its arguments.
struct commandContext {
  std::ostream& out;
  std::ostream& err;
  bool terminal;  // standard error is a terminal: progress lines may be drawn
};

struct command {
  std::string_view name;
  std::vector<std::string_view> options;
  std::vector<std::string_view> switches;    // options without a value
  std::vector<std::string_view> required;    // options that must be given; "a|b": one of them
  std::vector<std::string_view> positional;  // the names of the arguments it takes, in order
  std::string_view usage;
  std::function<error(const commandArgs&, const commandContext&)> run;
};

// publish --notify: the pack is out but the push engine did not take the message (exit code 3).
extern const errorKind notifyFailed;

// The table's entries, in the order "ostrune-pack help" lists them.
command keygenCommand();
command buildCommand();
command signCommand();
command verifyCommand();
command publishCommand();
command checkCommand();
command pruneCommand();
command notifyCommand();
command serveCommand();

}  // namespace ostrune::pack
