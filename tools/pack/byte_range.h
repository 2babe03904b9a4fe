// Which part of a file a "Range" request header asks for, as the pack server answers it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrune::pack {

struct rangeChoice {
  enum class kind {
    whole,          // 200 with the whole file: no header, one the server ignores, several ranges
    partial,        // 206 with bytes first..last
    unsatisfiable,  // 416: the one range starts at or past the end
  };
  kind answer = kind::whole;
  int64_t first = 0;
  int64_t last = 0;  // inclusive, within the file

  // The Content-Range value that goes with the answer ("bytes 5-9/10", "bytes */10").
  std::string contentRange(int64_t size) const;
};

// One range of the forms "bytes=N-", "bytes=N-M" and "bytes=-S" against a file of `size` bytes;
// an end past the file is cut to it. Anything else (another unit, several ranges, bad syntax, an
// end before the start) is ignored, as HTTP lets a server do.
rangeChoice chooseRange(std::string_view header, int64_t size);

}  // namespace ostrune::pack
