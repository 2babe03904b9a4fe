#include "app/fault_guard.h"

#include <exception>

namespace ostrune {

int guardFaults(updater& u, const std::function<int()>& mode) {
  try {
    return mode();
  } catch (const std::exception& fault) {
    u.logf("ERROR", "panic: {}", fault.what());
  } catch (...) {
    u.logLine("ERROR", "panic: unknown");
  }
  return 1;
}

}  // namespace ostrune
