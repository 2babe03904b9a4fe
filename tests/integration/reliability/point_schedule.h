// Where the points of a traced update pass go: each call of an uninterrupted pass belongs to a
// phase of the update (downloads, renames, deletions, status writes, ...), and a seeded schedule
// takes the phases in turn, so that points spread over all of them however many calls each has.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "syscall_tracer.h"

namespace ostrune::testing {

// The number in environment variable `name`, or `otherwise` when it is unset or empty.
int64_t envNumber(const char* name, int64_t otherwise);

// The phase of the update a call belongs to, from what it was about.
std::string phaseOf(const tracedCall& c);
std::map<std::string, std::vector<tracedCall>> callsByPhase(const std::vector<tracedCall>& calls);

// `count` points: the phases in turn, a random call of the phase each time, before or after it.
// The same seed gives the same points.
std::vector<tracePoint> spreadOverPhases(
    const std::map<std::string, std::vector<tracedCall>>& phases, size_t count, uint64_t seed);

// Runs `run(index, worker)` for every index below `count` on `workers` threads at once.
void runSpread(size_t count, int64_t workers, const std::function<void(size_t, int64_t)>& run);

}  // namespace ostrune::testing
