#include <cstdio>
#include <cstdlib>

#include "app/run.h"

// Ends the process at once with run's code: daemon threads still running are not waited for, and
// no static destructor runs under them.
int main(int argc, char** argv) {
  const int code = ostrune::run(argc, argv);
  std::fflush(nullptr);
  std::_Exit(code);
}
