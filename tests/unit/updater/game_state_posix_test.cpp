#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/child_process_posix.h"
#include "support/test_support.h"
#include "updater/updater.h"

namespace ostrune {
namespace {

// The process ids a marker can name, each a real process in the state its name says.
struct processes {
  pid_t live;
  pid_t ended;
  pid_t zombie;
};

enum class markerForm { missing, directory, fifo, file };

struct markerCase {
  const char* name;
  markerForm form;
  // The file's text with {live}, {ended} and {zombie} replaced by those processes' ids.
  const char* content;
  bool running;
  size_t paddedTo = 0;  // white space appended up to this size
};

const markerCase kMarkerCases[] = {
    {"Missing", markerForm::missing, "", false},
    {"Unreadable", markerForm::directory, "", true},
    {"Fifo", markerForm::fifo, "", true},  // read without waiting for a writer
    {"Empty", markerForm::file, "", true},
    {"WhiteSpaceOnly", markerForm::file, " \t\r\n\u00a0\u3000", true},
    {"LoneLivePid", markerForm::file, "{live}", true},
    {"LoneEndedPid", markerForm::file, "{ended}\n", true},
    {"FirstFieldNotANumber", markerForm::file, "abc 1700000000", true},
    {"Zero", markerForm::file, "0 1700000000", true},
    {"Negative", markerForm::file, "-{ended} 1700000000", true},
    {"LiveProcess", markerForm::file, "{live} 1700000000", true},
    {"EndedProcess", markerForm::file, "{ended} 1700000000", false},
    {"ZombieProcess", markerForm::file, "{zombie} 1700000000", false},
    {"FieldsAtUnicodeSpace", markerForm::file, "\u2003{ended}\u2028started\n", false},
    {"PlusSign", markerForm::file, "+{ended} 1700000000", false},
    {"PlusSignLive", markerForm::file, "+{live} 1700000000", true},
    {"TwentyDigits", markerForm::file, "12345678901234567890 1700000000", true},
    // Read as before up to its bound; beyond it the marker is unreadable.
    {"EndedProcessAtTheBound", markerForm::file, "{ended} 1700000000", false, size_t{1} << 20},
    {"EndedProcessOverTheBound", markerForm::file, "{ended} 1700000000", true,
     (size_t{1} << 20) + 1},
};

TEST(IsGameRunning, AnswersFromTheGameMarker) {
  testing::tempDir tmp;
  testing::childProcess live([] { return 'r'; });
  ASSERT_EQ(live.report(), 'r');
  const processes ids{live.pid(), testing::endedAndReapedChild(), testing::zombieChild()};

  appPaths paths;
  paths.gameMarker = tmp / "game-running.pid";
  updater u(paths, httpClient());
  for (const markerCase& c : kMarkerCases) {
    std::filesystem::remove(paths.gameMarker);
    if (c.form == markerForm::directory) std::filesystem::create_directory(paths.gameMarker);
    if (c.form == markerForm::fifo) {
      ASSERT_EQ(::mkfifo(paths.gameMarker.c_str(), 0600), 0);
    }
    if (c.form == markerForm::file) {
      std::string text = fmt::format(fmt::runtime(c.content), fmt::arg("live", ids.live),
                                     fmt::arg("ended", ids.ended), fmt::arg("zombie", ids.zombie));
      if (text.size() < c.paddedTo) text.resize(c.paddedTo, ' ');
      testing::writeFile(paths.gameMarker, text);
    }
    EXPECT_EQ(u.isGameRunning(), c.running) << c.name;
  }

  testing::reapChild(ids.zombie);
}

}  // namespace
}  // namespace ostrune
