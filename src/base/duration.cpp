#include "base/duration.h"

#include <cstdint>

namespace ostrune {
namespace {

// Writes v / 10^prec with the fraction's trailing zeros (and a bare point) dropped.
void appendFraction(std::string& out, uint64_t v, int prec) {
  std::string frac;
  bool printed = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>('0' + v % 10);
    printed = printed || digit != '0';
    if (printed) frac.insert(frac.begin(), digit);
    v /= 10;
  }
  out += std::to_string(v);
  if (printed) out += "." + frac;
}

}  // namespace

std::string formatDuration(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  if (ns == 0) return "0s";
  const bool negative = ns < 0;
  // Unsigned magnitude, so that the minimum value does not overflow.
  const uint64_t u = negative ? uint64_t{0} - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1'000'000'000ULL) {
    if (u < 1'000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1'000'000ULL) {
      appendFraction(out, u, 3);
      out += "\u00b5s";
    } else {
      appendFraction(out, u, 6);
      out += "ms";
    }
  } else {
    const uint64_t secondsTotal = u / 1'000'000'000ULL;
    const uint64_t fraction = u % 1'000'000'000ULL;
    const uint64_t hours = secondsTotal / 3600;
    const uint64_t minutes = (secondsTotal / 60) % 60;
    const uint64_t seconds = secondsTotal % 60;
    if (hours > 0) out += std::to_string(hours) + "h";
    if (secondsTotal >= 60) out += std::to_string(minutes) + "m";
    appendFraction(out, seconds * 1'000'000'000ULL + fraction, 9);
    out += "s";
  }
  return negative ? "-" + out : out;
}

}  // namespace ostrune
