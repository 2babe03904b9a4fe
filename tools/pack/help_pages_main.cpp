// Writes ostrune-pack's man page and bash completion at build time: help_pages MANPAGE COMPLETION.
#include <iostream>

#include "base/atomic_file.h"
#include "base/config.h"
#include "pack/help_pages.h"

int main(int argc, char** argv) {
  using namespace ostrune;
  if (argc != 3) {
    std::cerr << "usage: help_pages MANPAGE COMPLETION\n";
    return 2;
  }
  const std::vector<pack::commandHelp> commands = pack::commandHelps();
  const std::string page = pack::manPage(pack::overviewHelp(), commands, config::kVersion);
  for (const auto& [path, text] :
       {std::pair{argv[1], page}, std::pair{argv[2], pack::bashCompletion(commands)}}) {
    if (error e = atomicBytes(path, text, 0644)) {
      std::cerr << "help_pages: " << e.message() << "\n";
      return 1;
    }
  }
  return 0;
}
