// The properties text format: the settings file the game side writes and the background status
// this program writes.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace ostrune {

// Key-value pairs of a properties text; a later key replaces an earlier one.
std::map<std::string, std::string> parseProperties(std::string_view text);
std::string escapeProperty(std::string_view text);
std::string unescapeProperty(std::string_view text);

}  // namespace ostrune
