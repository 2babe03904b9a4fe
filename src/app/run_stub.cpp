#include "app/run.h"

namespace ostrune {

int run(int, char**) { return 1; }

}  // namespace ostrune
