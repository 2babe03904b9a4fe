// Downloads that continue: what a stopped transfer keeps, how the next download asks for the
// rest, which answers make it fetch the whole file instead, and when nothing is kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "base/config.h"
#include "fixtures/resume_fixture.h"

namespace ostrune::testing {
namespace {

using namespace std::chrono_literals;
using rangeAnswer = serverFault::rangeAnswer;

// What lies in the partial download before the call.
enum class laid { nothing, prefix, changedPrefix, whole };

struct resumeCase {
  const char* name;
  laid before;
  serverFault fault;
  const char* error;                // empty: the call succeeds
  std::vector<std::string> ranges;  // the Range header of each request, "" for none
};
void PrintTo(const resumeCase& c, std::ostream* os) { *os << c.name; }

class Resume : public resumeFixture, public ::testing::WithParamInterface<resumeCase> {};

TEST_P(Resume, ContinuesOnlyAnExactContinuationAndChecksTheWholeFile) {
  const resumeCase& c = GetParam();
  const int64_t half = mod.entry.Size / 2;
  switch (c.before) {
    case laid::nothing:
      break;
    case laid::prefix:
      writeFile(partial(), mod.bytes.substr(0, half));
      break;
    case laid::changedPrefix: {
      std::string changed = mod.bytes.substr(0, half);
      changed[100] ^= 0x01;
      writeFile(partial(), changed);
      break;
    }
    case laid::whole:
      writeFile(partial(), mod.bytes);
      break;
  }
  server.setFault(mod.entry.URL, c.fault);

  const error e = download();
  std::vector<std::string> ranges;
  for (const recordedRequest& r : server.requests()) {
    ranges.push_back(r.headers.contains("range") ? r.headers.at("range") : "");
  }
  for (std::string& r : ranges) {
    if (r == "bytes=" + std::to_string(half) + "-") r = "bytes=HALF-";
  }
  EXPECT_EQ(ranges, c.ranges);
  EXPECT_EQ(e.message(), c.error);
  // Never a partial left behind after an answer that was not a stopped transfer.
  EXPECT_FALSE(std::filesystem::exists(partial()));
  if (std::string_view(c.error).empty()) {
    EXPECT_EQ(readFile(readyPath(mod)), mod.bytes);
  } else {
    EXPECT_FALSE(std::filesystem::exists(readyPath(mod)));
  }
}

class Resumable : public resumeFixture {};

const char* const kRefused = "SHA-256/JAR verification failed";

INSTANTIATE_TEST_SUITE_P(
    Cases, Resume,
    ::testing::Values(
        resumeCase{"ContinuedExactly", laid::prefix, {}, "", {"bytes=HALF-"}},
        resumeCase{"WholeAfterA200",
                   laid::prefix,
                   serverFault().answeringRanges(rangeAnswer::ignored),
                   "",
                   {"bytes=HALF-"}},
        resumeCase{"WholeAfterA206FromAnotherOffset",
                   laid::prefix,
                   serverFault().answeringRanges(rangeAnswer::shifted),
                   "",
                   {"bytes=HALF-", ""}},
        resumeCase{"WholeAfterA206WithAnotherTotal",
                   laid::prefix,
                   serverFault().answeringRanges(rangeAnswer::otherTotal),
                   "",
                   {"bytes=HALF-", ""}},
        resumeCase{"WholeAfterA416",
                   laid::prefix,
                   serverFault().answeringRanges(rangeAnswer::refused),
                   "",
                   {"bytes=HALF-", ""}},
        resumeCase{"PartialChangedOnDisk", laid::changedPrefix, {}, kRefused, {"bytes=HALF-"}},
        resumeCase{"WholePartialIsCheckedAsItIs", laid::whole, {}, "", {}},
        resumeCase{"NothingKeptAfterAnotherStatus",
                   laid::prefix,
                   serverFault().answer(503),
                   "HTTP 503",
                   {"bytes=HALF-"}},
        resumeCase{
            "NothingKeptAfterALongerBody", laid::nothing, serverFault().longer(1), kRefused, {""}},
        resumeCase{"NothingKeptAfterAShorterBody",
                   laid::nothing,
                   serverFault().shorter(1),
                   kRefused,
                   {""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Resumable, AChangedPartialIsDeletedAndTheNextDownloadStartsOver) {
  std::string changed = mod.bytes.substr(0, mod.bytes.size() / 2);
  changed[100] ^= 0x01;
  writeFile(partial(), changed);
  EXPECT_EQ(download().message(), "SHA-256/JAR verification failed");

  EXPECT_FALSE(download());
  const std::vector<recordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[1].headers.contains("range"));
  EXPECT_EQ(readFile(readyPath(mod)), mod.bytes);
}

// Each way a transfer stops keeps what arrived, and the next download asks only for the rest.
struct stopCase {
  const char* name;
  serverFault fault;
  // Runs the download that stops, given the point at which the server stops sending.
  std::function<error(resumeFixture&)> run;
  const errorKind* kind;  // the error's kind, when it has one of its own
};
void PrintTo(const stopCase& c, std::ostream* os) { *os << c.name; }

class TransferStop : public resumeFixture, public ::testing::WithParamInterface<stopCase> {};

constexpr int64_t kStopAt = 96 * 1024;

TEST_P(TransferStop, KeepsWhatArrivedAndTheNextDownloadAsksForTheRest) {
  server.setFault(mod.entry.URL, GetParam().fault);
  const error e = GetParam().run(*this);
  ASSERT_TRUE(e);
  if (GetParam().kind) {
    EXPECT_TRUE(e.is(*GetParam().kind)) << e.message();
  }
  EXPECT_FALSE(std::filesystem::exists(readyPath(mod)));
  ASSERT_TRUE(std::filesystem::exists(partial())) << e.message();
  const std::string kept = readFile(partial());
  EXPECT_EQ(kept.size(), static_cast<size_t>(kStopAt));
  EXPECT_EQ(kept, mod.bytes.substr(0, kept.size()));

  server.release();
  server.clearFault(mod.entry.URL);
  ASSERT_FALSE(download());
  EXPECT_EQ(server.requests().back().headers["range"],
            "bytes=" + std::to_string(kept.size()) + "-");
  EXPECT_EQ(readFile(readyPath(mod)), mod.bytes);
  EXPECT_FALSE(std::filesystem::exists(partial()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferStop,
    ::testing::Values(stopCase{"Cut", serverFault().cutting(kStopAt),
                               [](resumeFixture& f) { return f.download(); }, nullptr},
                      stopCase{
                          "Stall", serverFault().stalling(kStopAt),
                          [](resumeFixture& f) { return f.download(cancelToken::never(), 300ms); },
                          &errorKind::timeout},
                      stopCase{"Stop", serverFault().stalling(kStopAt),
                               [](resumeFixture& f) {
                                 cancelToken cancel;
                                 std::thread stopper([&] {
                                   f.waitForPartial(kStopAt);
                                   cancel.fire();
                                 });
                                 const error e = f.download(cancel);
                                 stopper.join();
                                 return e;
                               },
                               &errorKind::cancelled}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Resumable, APassDeletesThePartialOfAnEntryThatChangedOrLeft) {
  writeFile(partial(), mod.bytes.substr(0, 1000));
  const packFile kept = modFile("kept", "kept.jar");
  install(kept);
  writeFile(partialOf(kept), kept.bytes.substr(0, 10));
  // mod.jar is listed again, as a new build: its old partial is no download of the new file.
  const packFile rebuilt = modFile("mod", "mod.jar", "rebuilt");
  publish(1100, {rebuilt, kept});

  ASSERT_FALSE(pass());
  EXPECT_TRUE(installed(rebuilt));
  EXPECT_FALSE(std::filesystem::exists(partial()));
  EXPECT_TRUE(std::filesystem::exists(partialOf(kept)));
  EXPECT_FALSE(server.requests().back().headers.contains("range"));

  publish(1101, {rebuilt});
  ASSERT_FALSE(pass());
  EXPECT_TRUE(temporaryDownloads().empty());
}

}  // namespace
}  // namespace ostrune::testing
