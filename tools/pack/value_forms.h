// The form that each option's value must have, checked before a command runs. A value of another
// form makes the command line wrong, like an unknown option; a value of the right form that the
// pack's rules refuse (a revision below 1064, say) is the command's own refusal.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "pack/command_args.h"

namespace ostrune::pack {

// "HOST:PORT", with the host of an IPv6 address in brackets; port 0 to 65535.
result<std::pair<std::string, int>> listenAddress(std::string_view text);

// The first option or argument whose value is not of its form; `positionalNames` names the
// command's arguments in order ("URL"), as its usage does.
error checkValueForms(const commandArgs& args,
                      const std::vector<std::string_view>& positionalNames);

}  // namespace ostrune::pack
