// The ostrune-pack command line: one command per run, each with its usage text.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ostrune::pack {

// `args` are the arguments after the program name. Returns the exit code: 0 done, 1 refused or
// failed (the reason, naming the file at fault, on `err`), 2 bad command line, 3 published but
// the notification failed. `terminal`: `err` is a terminal, where build and publish draw their
// progress.
int runPackTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                bool terminal = false);

// A command as its help describes it: what the man page and the shell completion are made from.
struct commandHelp {
  std::string_view name;
  std::string_view usage;
  std::vector<std::string_view> options;   // those that take a value
  std::vector<std::string_view> switches;  // those that take none
};

// The text of "ostrune-pack help", and every command's, in the order that text lists them.
std::string_view overviewHelp();
std::vector<commandHelp> commandHelps();

}  // namespace ostrune::pack
