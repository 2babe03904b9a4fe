#include "app/fault_guard.h"

#include <string>

#include "base/config.h"
#include "updater/startup_error.h"

namespace ostrune {
namespace {

// Reporting must not fault in turn (out of memory, say): what cannot be reported is dropped.
template <class Report>
void reportFault(const Report& report) {
  try {
    report(std::string("panic: ") + currentFaultText());
  } catch (...) {
  }
}

}  // namespace

int guardFaults(updater& u, const std::function<int()>& mode) {
  try {
    return mode();
  } catch (...) {
    reportFault([&u](const std::string& line) { u.logLine("ERROR", line); });
  }
  return config::kExitFailed;
}

int guardStartup(const std::function<int()>& startUp) {
  try {
    return startUp();
  } catch (...) {
    reportFault([](const std::string& line) { writeEarlyStartupError(error::make(line)); });
  }
  return config::kExitFailed;
}

}  // namespace ostrune
