// The ostrune-pack command line: one command per run, each with its usage text.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ostrune::pack {

// `args` are the arguments after the program name. Returns the exit code: 0 done, 1 refused or
// failed (the reason, naming the file at fault, on `err`), 2 bad command line, 3 published but
// the notification failed. `terminal`: `err` is a terminal, where build and publish draw their
// progress.
int runPackTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                bool terminal = false);

}  // namespace ostrune::pack
