// The zip listing against libzip, on arbitrary bytes written as a file: whenever libzip opens
// the archive, ours opens it too and lists the same names in the same order, and the other way
// round, except for the deliberate differences below. The whole file check is asked with the
// input's own size and digest, so every input reaches the archive parsing; its answer must agree
// with the listing.
#include <zip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/test_keys.h"
#include "scratch_file.h"
#include "signed/file_check.h"
#include "signed/zip_listing.h"

namespace {

using namespace ostrune;

const fuzzing::scratchFile& jarFile() {
  static const fuzzing::scratchFile file("input.jar");
  return file;
}

// Our listing, with each entry's whole central header for the checks below.
struct listing {
  std::vector<std::string> names;
  std::vector<std::string> headers;
};

std::optional<listing> ourListing() {
  const result<readableFile> file = readableFile::open(jarFile().path());
  if (!file) __builtin_trap();
  listing l;
  if (visitZipEntryNames(*file, [&](std::string_view n) { l.names.emplace_back(n); })) {
    return std::nullopt;
  }
  if (visitZipCentralHeaders(*file, [&](std::string_view h) { l.headers.emplace_back(h); })) {
    __builtin_trap();  // the names were read from the same directory
  }
  return l;
}

// libzip's test of text flagged as UTF-8 looks at its structure only: printable ASCII, tab, line
// feed, carriage return, or a lead byte followed by its continuation bytes.
bool utf8ByLibzip(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if ((c > 31 && c < 128) || c == '\r' || c == '\n' || c == '\t') continue;
    const size_t more = (c & 0xE0) == 0xC0   ? 1
                        : (c & 0xF0) == 0xE0 ? 2
                        : (c & 0xF8) == 0xF0 ? 3
                                             : 0;
    if (more == 0 || i + more >= text.size()) return false;
    for (size_t j = 1; j <= more; ++j) {
      if ((static_cast<uint8_t>(text[i + j]) & 0xC0) != 0x80) return false;
    }
    i += more;
  }
  return true;
}

// Entry fields that only matter once an entry is opened, which ours never does: libzip refuses
// an archive for them, ours lists it.
bool entryFaultLibzipRefuses(std::string_view header) {
  const size_t nameSize = zipCentralNameSize(header);
  const std::string_view name = header.substr(kZipCentralHeaderSize, nameSize);
  const std::string_view extra = header.substr(kZipCentralHeaderSize + nameSize, le16(header, 30));
  const std::string_view comment = header.substr(kZipCentralHeaderSize + nameSize + extra.size());
  // An extra field that is not a run of whole parts (id, length, data).
  size_t zip64Size = 0;
  size_t at = 0;
  for (; at + 4 <= extra.size() && at + 4 + le16(extra, at + 2) <= extra.size();
       at += 4 + le16(extra, at + 2)) {
    if (le16(extra, at) == 0x0001) zip64Size = le16(extra, at + 2);
  }
  if (at != extra.size()) return true;
  // Sizes, offset or disk given as zip64 markers without a zip64 part that holds them all.
  const auto marker32 = [&](size_t at) {
    return le16(header, at) == 0xFFFF && le16(header, at + 2) == 0xFFFF;
  };
  const size_t needed = (marker32(24) ? 8 : 0) + (marker32(20) ? 8 : 0) + (marker32(42) ? 8 : 0) +
                        (le16(header, 34) == 0xFFFF ? 4 : 0);
  if (needed > zip64Size) return true;
  // Name or comment flagged as UTF-8 (bit 11) that is not.
  if ((le16(header, 8) & 0x0800) != 0 && (!utf8ByLibzip(name) || !utf8ByLibzip(comment))) {
    return true;
  }
  return false;
}

std::optional<std::vector<std::string>> libzipNames() {
  int code = 0;
  zip_t* archive = zip_open(jarFile().path().c_str(), ZIP_RDONLY, &code);
  if (!archive) return std::nullopt;
  std::vector<std::string> names;
  const zip_int64_t n = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    names.emplace_back(name ? name : "");
  }
  zip_discard(archive);
  return names;
}

// libzip hands names out as C strings, each NUL byte inside replaced by a space.
std::string asLibzipNames(std::string_view name) {
  std::string s(name);
  std::ranges::replace(s, '\0', ' ');
  return s;
}

// Deliberate differences, where the two readers may disagree and neither is wrong:
// - More than one end record signature in the last 65557 bytes: libzip weighs the candidates
//   against the entries' local headers; ours takes the first that describes a directory inside
//   the file, reading no local header.
// - An entry fault that libzip checks and ours does not read (see entryFaultLibzipRefuses).
// - A zip64 end locator in front of an end record that holds no marker value: libzip reads the
//   zip64 record anyway; ours reads it only when the end record says that a field did not fit.
// - A zip64 end locator whose disk field (the disk that holds the zip64 end record) is not 0, such
//   as 0xFFFF: ours refuses a multi-disk archive, as the format describes it; libzip misreads the
//   field and opens some of them.
bool deliberateDifference(std::string_view bytes) {
  constexpr std::string_view kEnd("PK\x05\x06", 4);
  const size_t from = bytes.size() > 65557 ? bytes.size() - 65557 : 0;
  std::vector<size_t> ends;
  for (size_t at = bytes.find(kEnd, from); at != std::string_view::npos && at + 22 <= bytes.size();
       at = bytes.find(kEnd, at + 1)) {
    ends.push_back(at);
  }
  if (ends.size() > 1) return true;
  if (ends.empty() || ends[0] < 20 || bytes.substr(ends[0] - 20, 4) != "PK\x06\x07") return false;
  if (le32(bytes.substr(ends[0] - 20, 20), 4) != 0) return true;
  const std::string_view end = bytes.substr(ends[0], 22);
  const auto all = [&](size_t at, size_t n) {
    return end.substr(at, n).find_first_not_of('\xFF') == std::string_view::npos;
  };
  return !(all(4, 2) || all(6, 2) || all(8, 2) || all(10, 2) || all(12, 4) || all(16, 4));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  jarFile().write(bytes);

  const std::optional<listing> ours = ourListing();
  const std::optional<std::vector<std::string>> theirs = libzipNames();
  if (!deliberateDifference(bytes)) {
    if (theirs && !ours) __builtin_trap();
    if (ours && !theirs && std::ranges::none_of(ours->headers, entryFaultLibzipRefuses)) {
      __builtin_trap();
    }
    if (ours && theirs) {
      std::vector<std::string> asTheirs(ours->names.size());
      std::ranges::transform(ours->names, asTheirs.begin(), asLibzipNames);
      if (asTheirs != *theirs) __builtin_trap();
    }
  }

  const bool listsDescriptor =
      ours && std::ranges::find(ours->names, "META-INF/mods.toml") != ours->names.end();
  manifestMod entry;
  entry.Size = static_cast<int64_t>(size);
  entry.SHA256 = testing::sha256Hex(bytes);
  if (matchesSigned(jarFile().path(), entry) != listsDescriptor) __builtin_trap();
  entry.Size += 1;
  if (matchesSigned(jarFile().path(), entry)) __builtin_trap();
  return 0;
}
