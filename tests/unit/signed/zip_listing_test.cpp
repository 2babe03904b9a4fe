#include "signed/zip_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>

#include "fixtures/test_jars.h"
#include "support/test_support.h"

namespace ostrune {
namespace {

using testing::tempDir;

// The names the reader lists for `bytes` written as a file, or its error. Every way in must give
// the same answer: the file alone; with the whole content held in memory; with only the last bytes
// that the end record search needs held; and through one scratch memory that every listing of the
// test reuses, whatever the one before it left there.
result<std::vector<std::string>> listBytes(std::string_view bytes) {
  const tempDir dir;
  testing::writeFile(dir / "a.jar", bytes);
  const result<readableFile> file = readableFile::open(dir / "a.jar");
  if (!file) return fail(file.error());
  const auto listed = [&](const std::function<error(std::function<void(std::string_view)>)>& list)
      -> result<std::vector<std::string>> {
    std::vector<std::string> names;
    if (error err = list([&](std::string_view header) {
          names.emplace_back(header.substr(kZipCentralHeaderSize, zipCentralNameSize(header)));
        })) {
      return fail(err);
    }
    return names;
  };
  static std::string reused;
  const auto size = static_cast<int64_t>(bytes.size());
  const std::string_view searched =
      bytes.substr(bytes.size() - std::min<size_t>(bytes.size(), 22 + 0xFFFF));
  const auto through = [&](const zipSource& source) {
    return listed([&](auto visit) { return visitZipCentralHeaders(source, visit); });
  };
  const result<std::vector<std::string>> alone =
      listed([&](auto visit) { return visitZipCentralHeaders(*file, visit); });
  std::string scratch;
  const result<std::vector<std::string>> others[] = {
      through(zipSource{*file, scratch, bytes, size}),
      through(zipSource{*file, scratch, searched, size}),
      through(zipSource{*file, reused}),
  };
  for (const auto& other : others) {
    EXPECT_EQ(static_cast<bool>(other), static_cast<bool>(alone));
    if (other && alone) {
      EXPECT_EQ(*other, *alone);
    } else if (!other && !alone) {
      EXPECT_EQ(other.error().message(), alone.error().message());
    }
  }
  std::vector<std::string> names;
  const error err =
      visitZipEntryNames(*file, [&](std::string_view name) { names.emplace_back(name); });
  if (err) return fail(err);
  if (alone) {
    EXPECT_EQ(names, *alone);
  }
  return names;
}

void putLE(std::string& bytes, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}
uint64_t getLE(std::string_view bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// Offsets in a libzip-written archive: the end record is its last 22 bytes (no comment).
size_t endAt(const std::string& zip) { return zip.size() - 22; }

// A zip64 end record and locator put in front of the end record of `zip`, whose fields then
// all hold their markers.
std::string withZip64End(std::string zip) {
  const size_t end = endAt(zip);
  const uint64_t entries = getLE(zip, end + 10, 2);
  const uint64_t cdSize = getLE(zip, end + 12, 4);
  const uint64_t cdOffset = getLE(zip, end + 16, 4);
  std::string record(56 + 20, '\0');
  putLE(record, 0, 0x06064b50, 4);
  putLE(record, 4, 44, 8);
  putLE(record, 12, 45, 2);
  putLE(record, 14, 45, 2);
  putLE(record, 24, entries, 8);
  putLE(record, 32, entries, 8);
  putLE(record, 40, cdSize, 8);
  putLE(record, 48, cdOffset, 8);
  putLE(record, 56, 0x07064b50, 4);
  putLE(record, 64, end, 8);  // the record takes the old end record's place
  putLE(record, 72, 1, 4);
  std::string endRecord = zip.substr(end);
  putLE(endRecord, 8, 0xFFFF, 2);
  putLE(endRecord, 10, 0xFFFF, 2);
  putLE(endRecord, 12, 0xFFFFFFFF, 4);
  putLE(endRecord, 16, 0xFFFFFFFF, 4);
  return zip.substr(0, end) + record + endRecord;
}

// An end record alone.
std::string emptyArchive() {
  std::string bytes(22, '\0');
  putLE(bytes, 0, 0x06054b50, 4);
  return bytes;
}

const std::vector<std::string> kModNames = {"META-INF/mods.toml", "padding.bin"};

TEST(ZipListing, ListsRawNamesInDirectoryOrder) {
  const std::string jar = testing::modJarBytes();
  std::string commented = jar;
  putLE(commented, endAt(commented) + 20, 6, 2);
  commented += "PK\x05\x06!!";  // a false end signature inside the comment
  const struct {
    std::string name;
    std::string bytes;
    std::vector<std::string> names;
  } cases[] = {
      {"mod jar", jar, kModNames},
      {"stored entries with raw bytes in a name",
       testing::zipBytes({{"b\xff\xfe.class", "x", true}, {"a/", "", true}}),
       {"b\xff\xfe.class", "a/"}},
      {"archive comment holding an end signature", commented, kModNames},
      {"bytes after the archive's comment", jar + std::string(100, 'x'), kModNames},
      {"zip64 end record", withZip64End(jar), kModNames},
      {"no entries", emptyArchive(), {}},
  };
  for (const auto& c : cases) {
    const result<std::vector<std::string>> names = listBytes(c.bytes);
    ASSERT_TRUE(names) << c.name << ": " << names.error().message();
    EXPECT_EQ(*names, c.names) << c.name;
  }
}

// A hostile archive can claim anything; every claim that does not fit the file is refused.
TEST(ZipListing, RefusesWhatDoesNotFitTheFile) {
  const std::string jar = testing::modJarBytes();
  const size_t end = endAt(jar);
  const size_t cdOffset = getLE(jar, end + 16, 4);
  const auto patched = [&](const std::string& base, size_t at, uint64_t value, size_t width) {
    std::string b = base;
    putLE(b, at, value, width);
    return b;
  };
  const std::string zip64 = withZip64End(jar);
  const size_t zip64End = endAt(zip64);
  const size_t zip64Record = zip64End - 76;
  const struct {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"no end record", std::string(4096, 'j')},
      {"directory past the end record", patched(jar, end + 16, cdOffset + 1, 4)},
      {"directory larger than the file", patched(jar, end + 12, 0xFFFFFFF0, 4)},
      {"directory offset far past the file", patched(jar, end + 16, 0x7FFFFFF0, 4)},
      {"one entry more claimed", patched(patched(jar, end + 8, 3, 2), end + 10, 3, 2)},
      {"one entry fewer claimed", patched(patched(jar, end + 8, 1, 2), end + 10, 1, 2)},
      {"entry counts that disagree", patched(jar, end + 8, 1, 2)},
      {"second disk", patched(jar, end + 4, 1, 2)},
      {"bad central header signature", patched(jar, cdOffset, 0x02014b51, 4)},
      {"name running past the directory", patched(jar, cdOffset + 28, 0xFFFF, 2)},
      {"comment longer than the file's rest", patched(jar, end + 20, 1, 2)},
      {"zip64 markers without a locator", patched(jar, end + 16, 0xFFFFFFFF, 4)},
      {"zip64 record out of the file", patched(zip64, zip64End - 12, 0xFFFFFFFFFFFF, 8)},
      {"zip64 record signature", patched(zip64, zip64Record, 0x06064b51, 4)},
      {"zip64 directory past the record", patched(zip64, zip64Record + 48, 0xFFFFFFFFFFFFFFF0, 8)},
      {"zip64 directory size past the record", patched(zip64, zip64Record + 40, 0x100000000, 8)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(listBytes(c.bytes)) << c.name;
  }
  // Every cut of a real jar loses its end record, its directory or part of it.
  for (size_t n = 0; n < jar.size(); ++n) {
    EXPECT_FALSE(listBytes(jar.substr(0, n))) << "cut at " << n;
  }
}

// More entries than the 16-bit count holds: the writer switches to zip64, and the directory is
// read in chunks through to its last entry.
TEST(ZipListing, DirectoryOfTensOfThousandsOfEntries) {
  constexpr size_t kEntries = 70000;
  std::vector<testing::jarEntry> entries;
  for (size_t i = 0; i < kEntries; ++i) entries.push_back({fmt::format("e/{}", i), "", true});
  entries.push_back({"META-INF/mods.toml", "modId=\"x\"", true});
  const tempDir dir;
  testing::writeJar(dir / "big.jar", entries);

  const result<readableFile> file = readableFile::open(dir / "big.jar");
  ASSERT_TRUE(file) << file.error().message();
  size_t seen = 0;
  std::string last;
  ASSERT_FALSE(visitZipEntryNames(*file, [&](std::string_view name) {
    ++seen;
    last = name;
  }));
  EXPECT_EQ(seen, kEntries + 1);
  EXPECT_EQ(last, "META-INF/mods.toml");
  EXPECT_EQ(zipListsAll(dir / "big.jar", {"e/0", "META-INF/mods.toml"}), true);
  // The directory lies far before the tail that the end record search holds: it is read from
  // the file, into the same memory.
  const std::string bytes = testing::readFile(dir / "big.jar");
  std::string scratch = bytes.substr(bytes.size() - (22 + 0xFFFF));
  const zipSource held{*file, scratch, scratch, static_cast<int64_t>(bytes.size())};
  EXPECT_EQ(zipListsAll(held, {"e/69999", "META-INF/mods.toml"}), true);
}

TEST(ZipListing, ListsAllAsksForEveryName) {
  const tempDir dir;
  testing::writeJar(dir / "a.jar");
  const std::string jar = dir / "a.jar";
  EXPECT_EQ(zipListsAll(jar, {"META-INF/mods.toml"}), true);
  EXPECT_EQ(zipListsAll(jar, {"padding.bin", "META-INF/mods.toml"}), true);
  EXPECT_EQ(zipListsAll(jar, {"META-INF/mods.toml", "missing.class"}), false);
  EXPECT_EQ(zipListsAll(jar, {"meta-inf/mods.toml"}), false);
  EXPECT_EQ(zipListsAll(jar, {std::string_view("META-INF/mods.toml\0", 19)}), false);
  EXPECT_FALSE(zipListsAll(dir / "missing.jar", {"META-INF/mods.toml"}));
  testing::writeFile(dir / "text.jar", "not a zip archive");
  EXPECT_FALSE(zipListsAll(dir / "text.jar", {"META-INF/mods.toml"}));
}

}  // namespace
}  // namespace ostrune
