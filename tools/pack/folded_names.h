// File names as the updater tells them apart: two names are one when either folding, lower or
// upper case, makes them equal (NTFS compares through its upper-case table, under which U+017F
// and "s" are one letter although their lower cases differ).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"

namespace ostrune::pack {

template <class V>
class foldedNames {
 public:
  // Each records `name` with `value` under its folding and gives nullptr, or gives the value of
  // the earlier name that it folds onto. The updater compares the upper-cased names last, after
  // every other rule of every entry.
  const V* lowerClash(std::string_view name, V value) { return clash(lower_, toLower(name), value); }
  const V* upperClash(std::string_view name, V value) { return clash(upper_, toUpper(name), value); }

 private:
  static const V* clash(std::map<std::string, V>& seen, std::string folded, V value) {
    const auto [at, fresh] = seen.emplace(std::move(folded), std::move(value));
    return fresh ? nullptr : &at->second;
  }

  std::map<std::string, V> lower_;
  std::map<std::string, V> upper_;
};

}  // namespace ostrune::pack
