#include "app/console.h"

namespace ostrune {

void useParentConsole() {}

}  // namespace ostrune
