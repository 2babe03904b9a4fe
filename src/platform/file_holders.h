// Who holds a file that could not be replaced or deleted: on Windows another program that has it
// open without sharing (an antivirus scan, an archiver, a running game's loader) makes the
// rename or the deletion fail, and the Restart Manager can name it. Linux lets both go ahead
// under any holder, so there is never anything to name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ostrune {

struct fileHolder {
  std::string appName;  // as the system names the application
  int64_t pid = 0;
};

// The INFO line about the holders of `path` when `failure` (of a rename or deletion, after its
// retries) says that another program holds it; nothing otherwise, and always nothing on Linux.
std::optional<std::string> holdersNote(const std::string& path, const error& failure);

// The line for holders that were looked up: `holders` when the lookup worked, else the reason it
// did not.
std::string describeHolders(std::string_view path, const result<std::vector<fileHolder>>& holders);

}  // namespace ostrune
