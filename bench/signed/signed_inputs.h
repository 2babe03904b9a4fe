// The inputs and timings that the signed-module measurements share on Linux and under Wine.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/test_keys.h"

#include "signed/manifest.h"

namespace ostrune::bench {

// The payload of as many entries as a manifest of at most `maxPayload` bytes holds, up to
// `maxEntries`; `entries` receives the count.
std::string largestManifest(size_t maxEntries, size_t maxPayload, size_t& entries);

// The largest valid manifest, signed by a key of its own.
struct fullManifest {
  fullManifest();
  testing::signingKey key;
  size_t entries = 0;
  std::string payload;
  std::string envelope;
};

// The wall time of one call of `step`, in milliseconds.
double millisecondsOf(const std::function<void()>& step);
// The median and the best of `ms`.
std::pair<double, double> medianAndBest(std::vector<double> ms);

// Writes a mod jar of about `mib` MiB: the descriptor and one stored entry of random bytes.
void makeJar(const std::string& path, size_t mib);

// An entry that describes the file at `path` as it is now.
manifestMod describe(const std::string& path);

// Prints the best wall time, in seconds, of `runs` file checks of `path`; 1 when it does not
// match its own description.
int timeMatch(const std::string& path, int runs);

// Verifies the largest valid manifest `runs` times, and prints its entries, its payload bytes and
// the median and best time in milliseconds; 1 when it is refused.
int timeVerify(int runs);

// The same verification step by step, each step `runs` times: a line per step with its median
// and best time in milliseconds. "key id" and "key parse" check the signing key, which verification
// does once for as long as it is given the same key; "fresh payload memory" fills a new buffer of
// the payload's size, which the Base64 step and the manifest read (its list of entries) each pay
// for; "manifest JSON" reads and frees the manifest as verification does, its texts keeping the
// payload alive; "entries copied" makes and frees a copy of the entries, which is the part of the
// manifest read that goes to allocating them; "entry checks" walks the manifest rules over the read
// manifest.
int timeSteps(int runs);

}  // namespace ostrune::bench
