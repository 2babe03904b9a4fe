#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "settings_checks.h"
#include "support/test_support.h"
#include "updater/properties.h"
#include "updater/settings.h"

namespace ostrune {
namespace {

using std::chrono::minutes;
using ::testing::HasSubstr;
using testing::tempDir;
using testing::writeFile;

constexpr std::string_view kOrigin = "https://packs.example";

settings loadText(const std::string& text) {
  tempDir dir;
  const std::string path = dir / "background-updater.properties";
  writeFile(path, text);
  result<settings> s = loadSettings(path, kOrigin);
  EXPECT_TRUE(s.has_value()) << s.error().message();
  return s.value_or(settings{});
}

TEST(Settings, MissingOrEmptyFileGivesTheDefaults) {
  tempDir dir;
  const result<settings> missing = loadSettings(dir / "absent.properties", kOrigin);
  ASSERT_TRUE(missing.has_value());
  const settings empty = loadText("");
  for (const settings& s : {*missing, empty}) {
    EXPECT_EQ(s.Interval, minutes(10));
    EXPECT_TRUE(s.Enabled);
    EXPECT_EQ(s.ManifestURL, "https://packs.example/api/client-pack/manifest-v2");
    EXPECT_EQ(s.EventsURL, "https://packs.example/api/client-pack/events");
  }
}

TEST(Settings, UnreadableFileIsReturnedUnchanged) {
  tempDir dir;
  const std::string path = dir / "background-updater.properties";
  std::filesystem::create_directory(path);
  testing::expectUnreadableSettings(path);
}

TEST(Settings, IntervalMinutes) {
  struct row {
    std::string text;
    int64_t minutes;
  };
  const row rows[] = {
      {"interval.minutes=0\n", 10},
      {"interval.minutes=1441\n", 10},
      {"interval.minutes=5min\n", 10},
      {"interval.minutes=2.5\n", 10},
      {"interval.minutes=\n", 10},
      {"interval.minutes=-5\n", 10},
      {"interval.minutes=1\n", 1},
      {"interval.minutes=1440\n", 1440},
      {"interval.minutes=+5\n", 5},
      {"interval.minutes=05\n", 5},
      {"interval.minutes =  5  \n", 5},
      {"interval.minutes:7\n", 7},
      {"interval.minutes=7\ninterval.minutes=8\n", 8},
      {"interval.minutes 5\n", 10},     // no separator: ignored
      {"interval.minutes=\\+5\n", 10},  // unknown escape stays in the value
      {"interval.minutes=5\r\n", 5},
      {"interval.minutes=6", 6},
      {"  # interval.minutes=5\n", 10},
      {"! interval.minutes=5\n", 10},
      {"Interval.Minutes=5\n", 10},              // keys compare with case
      {"\xEF\xBB\xBFinterval.minutes=5\n", 10},  // a byte-order mark is part of the key
      {"\xEF\xBB\xBF\ninterval.minutes=5\n", 5},
      {"\xC2\xA0interval.minutes=\t5\xE2\x80\x83\n", 5},  // Unicode white space is trimmed
      {"interval.minutes=\xE2\x80\x8B"
       "5\n",
       10},  // a zero-width space is not white space
      {"interval.minutes=9223372036854775808\n", 10},
  };
  for (const row& r : rows) {
    EXPECT_EQ(loadText(r.text).Interval, minutes(r.minutes)) << r.text;
  }
}

TEST(Settings, BackgroundEnabled) {
  struct row {
    std::string text;
    bool enabled;
  };
  const row rows[] = {
      {"background.enabled=\n", false},
      {"background.enabled=  TRUE  \n", true},
      {"background.enabled=\tTrue\n", true},
      {"background.enabled=true\n", true},
      {"background.enabled=yes\n", false},
      {"background.enabled=1\n", false},
      {"background.enabled=false\n", false},
      {"background.enabled\n", true},
      {"background.enabled:tRuE\r\n", true},
      {"other=false\n", true},
      {"background.enabled=false\nbackground.enabled=true\n", true},
  };
  for (const row& r : rows) {
    EXPECT_EQ(loadText(r.text).Enabled, r.enabled) << r.text;
  }
}

TEST(Settings, OverlongLineEndsTheReadingAndKeepsEarlierPairs) {
  const std::string longLine(65536, 'x');
  const settings s = loadText("interval.minutes=7\n" + longLine + "\nbackground.enabled=false\n");
  EXPECT_EQ(s.Interval, minutes(7));
  EXPECT_TRUE(s.Enabled);
}

TEST(Settings, AFileOfUpToOneMebibyteReadsAsBeforeALargerOneIsUnreadable) {
  // Comment lines of the longest length the format admits, then the setting, up to the size.
  const auto fileOf = [](size_t size) {
    const std::string setting = "background.enabled=false\n";
    std::string text;
    while (text.size() + 65536 + setting.size() <= size)
      text += "#" + std::string(65534, 'c') + "\n";
    text += std::string(size - text.size() - setting.size(), '\n');
    return text + setting;
  };
  const size_t bound = size_t{1} << 20;
  EXPECT_FALSE(loadText(fileOf(bound)).Enabled);

  tempDir dir;
  const std::string path = dir / "background-updater.properties";
  writeFile(path, fileOf(bound + 1));
  const result<settings> over = loadSettings(path, kOrigin);
  ASSERT_FALSE(over.has_value());
  EXPECT_THAT(over.error().message(), HasSubstr("larger than 1048576 bytes"));
  EXPECT_FALSE(over.error().is(errorKind::notExist));
}

TEST(Properties, LineLengthLimitCountsTheCarriageReturn) {
  const std::string fits = "k=" + std::string(65533, 'v');  // 65535 bytes
  EXPECT_EQ(parseProperties(fits + "\nz=1\n").count("z"), 1u);
  EXPECT_EQ(parseProperties(fits + "\rz=1\n").count("k"), 0u);  // one line, 65537 bytes
  EXPECT_EQ(parseProperties(fits + "\r\nz=1\n").count("z"), 0u);
  EXPECT_EQ(parseProperties(fits).count("k"), 1u);
  EXPECT_EQ(parseProperties(fits + "v").count("k"), 0u);
}

TEST(Properties, SeparatorKeyAndValueRules) {
  const auto props = parseProperties(
      "a\\=b=c\n"  // the first "=" separates, even after a backslash
      "c:d=e\n"    // ":" before "=" separates
      " spaced key = v \n"
      "esc=x\\:y\\=z\\\\w\\n\\t\n"
      "tail=ends\\\n"  // a trailing backslash stays and joins nothing
      "next=1\n"
      "empty=\n"
      "=nokey\n");
  const std::map<std::string, std::string> want = {
      {"a\\", "b=c"},     {"c", "d=e"},  {"spaced key", "v"}, {"esc", "x:y=z\\w\\n\\t"},
      {"tail", "ends\\"}, {"next", "1"}, {"empty", ""},       {"", "nokey"}};
  EXPECT_EQ(props, want);
}

TEST(Properties, EscapeAndUnescape) {
  struct row {
    std::string text;
    std::string escaped;
    std::string unescapedBack;
  };
  const row rows[] = {
      {"C:\\a=b", "C\\:\\\\a\\=b", "C:\\a=b"},
      {"x\ny", "x\\ny", "x\\ny"},
      {"cr\rstays", "cr\rstays", "cr\rstays"},
      {"", "", ""},
      {"\\n", "\\\\n", "\\n"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(escapeProperty(r.text), r.escaped) << r.text;
    EXPECT_EQ(unescapeProperty(r.escaped), r.unescapedBack) << r.text;
  }
  // One pass: a produced backslash is not read again.
  EXPECT_EQ(unescapeProperty("\\\\:"), "\\:");
  EXPECT_EQ(unescapeProperty("\\\\\\="), "\\=");
  EXPECT_EQ(unescapeProperty("end\\"), "end\\");
}

}  // namespace
}  // namespace ostrune
