// The program's only entry: flags, launch paths, the data directory, one mode, the exit code.
#pragma once

namespace ostrune {

// Returns the exit code: 0 success or usage shown, 1 a mode failed, 2 bad command line or no
// usable game or data directory, 3 another process holds the writer lock (manual run).
int run(int argc, char** argv);

}  // namespace ostrune
