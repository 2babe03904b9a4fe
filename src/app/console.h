// Where the few texts that the program prints (usage, errors of the command line, -version) go.
#pragma once

namespace ostrune {

// On Windows the program has no console of its own: when standard output or error leads nowhere,
// they are pointed at the console of the program that started it, if that has one. Elsewhere
// nothing changes. Only for what is printed before the program ends: a daemon tied to a console
// would end with it.
void useParentConsole();

}  // namespace ostrune
