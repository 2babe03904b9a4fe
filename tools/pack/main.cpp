#include <unistd.h>

#include <iostream>

#include "pack/commands.h"

int main(int argc, char** argv) {
  return ostrune::pack::runPackTool(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                    std::cerr, isatty(STDERR_FILENO) == 1);
}
