// Zip archives read through their end record and central directory only: no entry is opened or
// decompressed, and memory stays small however many entries the directory holds.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fileio.h"

namespace ostrune {

// Zip's little-endian fields, read at `at` in `b`.
inline uint16_t le16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
inline uint32_t le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(le16(b, at)) | static_cast<uint32_t>(le16(b, at + 2)) << 16;
}
inline uint64_t le64(std::string_view b, size_t at) {
  return static_cast<uint64_t>(le32(b, at)) | static_cast<uint64_t>(le32(b, at + 4)) << 32;
}

// The fixed part of a central directory header; its name, extra field and comment follow.
constexpr size_t kZipCentralHeaderSize = 46;
// The length of the name that follows the fixed part of a central `header`.
size_t zipCentralNameSize(std::string_view header);

// Where a listing takes an archive's bytes from: the open file, and memory that the listing reads
// into, which a caller that lists many archives keeps from one to the next so that each costs no
// allocation. The end record is searched for in the file's last 64 KiB, read at once; the
// directory is taken from those bytes when it lies among them, as in most jars, so a small jar is
// read once. A caller that has just read the file's last bytes from this open file (all of them,
// or at least 64 KiB and 22 bytes of them) gives them as `held` with the file's `size`: they are
// not read again. `held` may lie in `scratch`.
struct zipSource {
  const readableFile& file;
  std::string& scratch;
  std::string_view held = {};
  int64_t size = -1;  // the size that `held` ends at; -1 asks the open file
};

// Calls `visit` with each central directory header (fixed part, name, extra field and comment) in
// directory order. The whole directory is checked, so an error may come after some headers were
// visited: a caller that gets one must drop what it saw.
error visitZipCentralHeaders(const readableFile& file,
                             const std::function<void(std::string_view)>& visit);
error visitZipCentralHeaders(const zipSource& source,
                             const std::function<void(std::string_view)>& visit);

// Calls `visit` with the name of every central directory entry, in directory order and as
// stored (no decoding). The whole directory is checked, so an error may come after some names
// were visited: a caller that gets one must drop what it saw.
error visitZipEntryNames(const readableFile& file,
                         const std::function<void(std::string_view)>& visit);

// Whether the central directory lists every one of `names`, compared byte for byte; an error
// when the file cannot be read as a zip archive.
result<bool> zipListsAll(const zipSource& source, std::initializer_list<std::string_view> names);
result<bool> zipListsAll(const readableFile& file, std::initializer_list<std::string_view> names);
result<bool> zipListsAll(const std::string& path, std::initializer_list<std::string_view> names);
// The same, reading into `scratch` (see zipSource).
result<bool> zipListsAll(const std::string& path, std::initializer_list<std::string_view> names,
                         std::string& scratch);

}  // namespace ostrune
