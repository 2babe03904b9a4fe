// A gzip body of endless empty deflate blocks, which decodes to nothing, for a jar and for the
// envelope: the pass ends with a transfer error once the body as sent passes its bound, without
// the memory of what it would decode to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/config.h"
#include "fixtures/pack_fixture.h"
#include "support/peak_memory.h"

namespace ostrune::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct endlessCase {
  const char* name;
  bool envelope;  // the manifest's answer, else the jar's
  const char* prefix;
};
void PrintTo(const endlessCase& c, std::ostream* os) { *os << c.name; }

class EndlessBody : public packFixture, public ::testing::WithParamInterface<endlessCase> {};

TEST_P(EndlessBody, EndsTheRequestAtItsBoundOnTheWire) {
  const endlessCase& c = GetParam();
  const packFile a = modFile("alpha", "alpha.jar");
  publish(1100, {a});
  server.setFault(c.envelope ? std::string(config::kManifestPath) : std::string(a.entry.URL),
                  serverFault().endlessEmptyBlocks());
  const uint64_t before = peakMemoryBytes();

  const error e = pass();
  ASSERT_TRUE(e);
  EXPECT_THAT(e.message(), StartsWith(c.prefix));
  // Twice the envelope's limit, or twice the jar's size and 64 KiB.
  const int64_t bound = c.envelope ? 2 * 3145728 : 2 * a.entry.Size + 64 * 1024;
  EXPECT_THAT(e.message(), HasSubstr(fmt::format("body larger than {} bytes as sent", bound)));
  EXPECT_EQ(verified().state, "ERROR");
  EXPECT_TRUE(temporaryDownloads().empty());
  // What it would decode to is nothing; what it costs is the client's buffers.
  EXPECT_LT(peakMemoryBytes() - before, uint64_t{64} << 20);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndlessBody,
                         ::testing::Values(endlessCase{"Jar", false, "download alpha.jar: GET "},
                                           endlessCase{"Envelope", true, "GET "}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrune::testing
