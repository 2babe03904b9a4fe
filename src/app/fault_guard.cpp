#include "app/fault_guard.h"

#include <exception>
#include <string>

#include "updater/startup_error.h"

namespace ostrune {
namespace {

// Reporting must not fault in turn (out of memory, say): what cannot be reported is dropped.
template <class Report>
void reportFault(const Report& report) {
  try {
    throw;
  } catch (const std::exception& fault) {
    try {
      report(std::string("panic: ") + fault.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      report(std::string("panic: unknown"));
    } catch (...) {
    }
  }
}

}  // namespace

int guardFaults(updater& u, const std::function<int()>& mode) {
  try {
    return mode();
  } catch (...) {
    reportFault([&u](const std::string& line) { u.logLine("ERROR", line); });
  }
  return 1;
}

int guardStartup(const std::function<int()>& startUp) {
  try {
    return startUp();
  } catch (...) {
    reportFault([](const std::string& line) { writeEarlyStartupError(error::make(line)); });
  }
  return 1;
}

}  // namespace ostrune
