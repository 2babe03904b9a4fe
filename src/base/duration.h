// Durations as the program prints them: "0s", "1.5s", "1m0s", "1h0m0s", "750ns", "1.5µs", "250ms".
#pragma once

#include <chrono>
#include <string>

namespace ostrune {

std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace ostrune
