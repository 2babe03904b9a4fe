// Keeps an unexpected fault from ending the process abruptly: it is reported and turned into exit
// code 1, after every held resource has been released by unwinding.
#pragma once

#include <functional>

#include "updater/updater.h"

namespace ostrune {

// Runs `mode` and returns its exit code. An exception that escapes it is logged at "ERROR" as
// "panic: <what>" ("panic: unknown" when it is not a std::exception) and gives 1.
int guardFaults(updater& u, const std::function<int()>& mode);

// Runs the whole of start-up and returns its exit code. A fault that escapes it (one before the
// data directory exists, where guardFaults cannot log it) goes to the startup error file as
// "panic: <what>" and gives 1.
int guardStartup(const std::function<int()>& startUp);

}  // namespace ostrune
