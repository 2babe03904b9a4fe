// The options of one ostrune-pack command: "--name value" or "--name=value", "--help" or "-h",
// and positional arguments.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ostrune::pack {

struct commandArgs {
  std::map<std::string, std::string, std::less<>> options;  // without the dashes
  std::vector<std::string> positional;
  bool help = false;

  // The option's value; empty when it was not given.
  std::string get(std::string_view name) const;
};

// `known` lists the options, each of which takes a value.
result<commandArgs> parseCommandArgs(const std::vector<std::string>& args,
                                     const std::vector<std::string_view>& known);

}  // namespace ostrune::pack
