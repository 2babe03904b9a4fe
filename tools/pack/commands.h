// The ostrune-pack command line: one command per run, each with its usage text.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ostrune::pack {

// `args` are the arguments after the program name. Returns the exit code: 0 done, 1 failed (the
// reason, naming the file at fault, on `err`), 2 bad command line.
int runPackTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ostrune::pack
