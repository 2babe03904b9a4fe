// The startup error file in the launch folder: the only report before the data folder is known.
#pragma once

#include "base/error.h"

namespace ostrune {

// Appends one line for `err` to the startup error file; never fails towards the caller.
void writeEarlyStartupError(const error& err);

}  // namespace ostrune
