// The man page and the bash completion of ostrune-pack, made from its own help texts when it is
// built, so that the help stays their one source.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pack/commands.h"

namespace ostrune::pack {

// ostrune-pack.1 in roff: NAME, SYNOPSIS, DESCRIPTION and EXIT STATUS from the overview, and one
// subsection per command holding its usage text as "help COMMAND" prints it.
std::string manPage(std::string_view overview, const std::vector<commandHelp>& commands,
                    std::string_view version);

// A bash completion script: the commands after "ostrune-pack" and "ostrune-pack help", each
// command's options after it, file names elsewhere.
std::string bashCompletion(const std::vector<commandHelp>& commands);

}  // namespace ostrune::pack
