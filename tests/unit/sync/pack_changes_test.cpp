#include "sync/pack_changes.h"

#include <gtest/gtest.h>

namespace ostrune {
namespace {

manifestMod modNamed(std::string file) {
  manifestMod m;
  m.File = std::move(file);
  return m;
}

struct detailsCase {
  const char* name;
  int missing;
  int extras;
  std::vector<std::string> lines;
};
void PrintTo(const detailsCase& c, std::ostream* os) { *os << c.name; }

class DetailsLines : public ::testing::TestWithParam<detailsCase> {};

TEST_P(DetailsLines, NamesAtMostFourChangesMissingFirst) {
  const detailsCase& c = GetParam();
  std::vector<manifestMod> mods;
  for (int i = 0; i < c.missing; ++i) mods.push_back(modNamed("m" + std::to_string(i) + ".jar"));
  packChanges changes;
  for (const manifestMod& m : mods) changes.missing.push_back(&m);
  for (int i = 0; i < c.extras; ++i) changes.extras.push_back("x" + std::to_string(i) + ".jar");
  EXPECT_EQ(detailsLines(changes), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetailsLines,
    ::testing::Values(
        detailsCase{"ThreeMissingTwoExtras",
                    3,
                    2,
                    {"+ m0.jar", "+ m1.jar", "+ m2.jar", "- x0.jar", "... ещё 1"}},
        detailsCase{
            "SixExtras", 0, 6, {"- x0.jar", "- x1.jar", "- x2.jar", "- x3.jar", "... ещё 2"}},
        detailsCase{"ExactlyFour", 2, 2, {"+ m0.jar", "+ m1.jar", "- x0.jar", "- x1.jar"}},
        detailsCase{"FiveMissingNoExtras",
                    5,
                    0,
                    {"+ m0.jar", "+ m1.jar", "+ m2.jar", "+ m3.jar", "... ещё 1"}},
        detailsCase{"Nothing", 0, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrune
