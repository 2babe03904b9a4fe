// The options of one ostrune-pack command: "--name value" or "--name=value", "--help" or "-h",
// and positional arguments.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ostrune::pack {

// A command line that is wrong in a way only the command can tell (build has no pack directory to
// count "--revision next" from): reported like an unknown option, with the usage, exit code 2.
extern const errorKind wrongCommandLine;

struct commandArgs {
  std::map<std::string, std::string, std::less<>> options;  // without the dashes
  std::set<std::string, std::less<>> switches;              // given options that take no value
  std::vector<std::string> positional;
  bool help = false;

  // The option's value; empty when it was not given.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const { return switches.contains(name); }
};

// The candidate nearest to `typed` when it is near enough to be what was meant (a letter or two
// off, or a prefix of it); empty otherwise.
std::string closestName(std::string_view typed, const std::vector<std::string_view>& candidates);

// `known` lists the options that take a value, `switchNames` those that take none. An unknown
// option, or an argument that looks like one ("-mods"), is refused with the nearest name
// suggested. "--" ends the options: what follows is positional.
result<commandArgs> parseCommandArgs(const std::vector<std::string>& args,
                                     const std::vector<std::string_view>& known,
                                     const std::vector<std::string_view>& switchNames = {});

// The first of `required` that was not given ("--out ''" counts as not given); an entry "a|b"
// asks for one of the two.
error checkRequired(const commandArgs& args, const std::vector<std::string_view>& required);

}  // namespace ostrune::pack
