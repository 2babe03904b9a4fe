#include "platform/file_holders.h"

namespace ostrune {

std::optional<std::string> holdersNote(const std::string&, const error&) { return std::nullopt; }

}  // namespace ostrune
