// The spread a manifest event may carry in its data: a word "spread=<seconds>s" beside the pack
// version. A daemon that reads one waits a random part of it before its pass, so that a large
// fleet does not fetch the envelope all in the same second.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ostrune {

// A daemon never waits longer than this, whatever the event says.
inline constexpr std::chrono::seconds kMaxEventSpread{300};

// The word for a spread, "spread=30s".
std::string spreadWord(std::chrono::seconds spread);

// The spread of an event's data, cut to kMaxEventSpread; nothing when no white-space-separated
// word of it is a well-formed spread word, or the spread is 0.
std::optional<std::chrono::seconds> eventSpread(std::string_view data);

}  // namespace ostrune
