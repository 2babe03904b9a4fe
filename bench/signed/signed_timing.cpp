// Wall-clock timings of the signed-manifest module for the Windows build, which has no Google
// Benchmark: compare_sha256_wine.sh runs it under Wine.
//
//   timing_signed --make-jar PATH MIB     writes a mod jar of about MIB MiB (one stored entry)
//   timing_signed --time-match PATH RUNS  best wall time of matchesSigned on PATH, in seconds
//   timing_signed --time-verify RUNS      verification of the largest valid manifest: entries,
//                                         payload bytes, median and best time in milliseconds
//   timing_signed --time-steps RUNS       the same verification step by step: median and best
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "signed_inputs.h"

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (argc == 4 && mode == "--make-jar") {
    ostrune::bench::makeJar(argv[2], std::strtoul(argv[3], nullptr, 10));
    return 0;
  }
  if (argc == 4 && mode == "--time-match") {
    return ostrune::bench::timeMatch(argv[2], std::atoi(argv[3]));
  }
  if (argc == 3 && mode == "--time-verify" && std::atoi(argv[2]) > 0) {
    return ostrune::bench::timeVerify(std::atoi(argv[2]));
  }
  if (argc == 3 && mode == "--time-steps" && std::atoi(argv[2]) > 0) {
    return ostrune::bench::timeSteps(std::atoi(argv[2]));
  }
  std::fprintf(stderr,
               "usage: timing_signed --make-jar PATH MIB | --time-match PATH RUNS | "
               "--time-verify RUNS | --time-steps RUNS\n");
  return 2;
}
