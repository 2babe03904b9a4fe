#include "signed/zip_listing.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrune {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr int64_t kEndSize = 22;
constexpr int64_t kZip64LocatorSize = 20;
constexpr int64_t kZip64EndSize = 56;
// The end record with the longest comment it can carry.
constexpr int64_t kEndSearch = kEndSize + 0xFFFF;
// Directory reads come in chunks of this size; one entry (at most 46 + 3 * 65535 bytes) may need
// a larger window, which is all the memory a directory of any length ever takes.
constexpr size_t kChunk = 64 << 10;

// Where the central directory lies and how many entries it claims; already checked to lie
// inside the file, before the end structures.
struct directoryPlace {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t entries = 0;
};

error zipError(const readableFile& file, std::string_view what) {
  return error::make(fmt::format("zip {}: {}", file.path(), what));
}

// Exactly `n` bytes at `offset`, or an error when the file ends first.
result<std::string> readExactly(const readableFile& file, int64_t offset, size_t n) {
  std::string bytes(n, '\0');
  const result<size_t> got = file.readAt(offset, bytes.data(), n);
  if (!got) return fail(got.error());
  if (*got != n) return fail(zipError(file, "truncated"));
  return bytes;
}

// The fields of an end record that place the directory.
struct endFields {
  uint64_t diskEntries = 0;
  uint64_t entries = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
};

// Reads the zip64 end record that the locator just before the end record at `endAt` points to
// into `fields`. `limit` becomes the record's offset: the directory lies before it.
error readZip64End(const readableFile& file, int64_t endAt, endFields& fields, uint64_t& limit) {
  if (endAt < kZip64LocatorSize + kZip64EndSize) return zipError(file, "no zip64 end locator");
  const int64_t locatorAt = endAt - kZip64LocatorSize;
  const result<std::string> locator = readExactly(file, locatorAt, kZip64LocatorSize);
  if (!locator) return locator.error();
  if (le32(*locator, 0) != kZip64LocatorSignature) return zipError(file, "no zip64 end locator");
  // A zip64 archive tells its disks in the locator; the disk numbers of the records go unread.
  if (le32(*locator, 4) != 0) return zipError(file, "multi-disk archive");
  const uint64_t recordAt = le64(*locator, 8);
  if (recordAt > static_cast<uint64_t>(locatorAt - kZip64EndSize)) {
    return zipError(file, "zip64 end record out of bounds");
  }
  const result<std::string> record =
      readExactly(file, static_cast<int64_t>(recordAt), kZip64EndSize);
  if (!record) return record.error();
  if (le32(*record, 0) != kZip64EndSignature) {
    return zipError(file, "bad zip64 end record signature");
  }
  // The record's counts, size and offset are the full values, whatever the end record holds in
  // their place (a marker, or the value cut to its width).
  fields.diskEntries = le64(*record, 24);
  fields.entries = le64(*record, 32);
  fields.size = le64(*record, 40);
  fields.offset = le64(*record, 48);
  limit = recordAt;
  return {};
}

// The directory that the end record at `endAt` describes (`end` holds its bytes and whatever
// follows them in the file's tail).
result<directoryPlace> readEnd(const readableFile& file, int64_t fileSize, int64_t endAt,
                               std::string_view end) {
  if (le16(end, 20) > fileSize - endAt - kEndSize) {
    return fail(zipError(file, "end record comment out of bounds"));
  }
  endFields fields{le16(end, 8), le16(end, 10), le32(end, 12), le32(end, 16)};
  uint64_t limit = static_cast<uint64_t>(endAt);
  if (le16(end, 4) == 0xFFFF || le16(end, 6) == 0xFFFF || fields.diskEntries == 0xFFFF ||
      fields.entries == 0xFFFF || fields.size == 0xFFFFFFFF || fields.offset == 0xFFFFFFFF) {
    if (const error err = readZip64End(file, endAt, fields, limit)) return fail(err);
  } else if (le16(end, 4) != 0 || le16(end, 6) != 0) {
    return fail(zipError(file, "multi-disk archive"));
  }
  if (fields.diskEntries != fields.entries) return fail(zipError(file, "entry counts disagree"));
  if (fields.offset > limit || fields.size > limit - fields.offset) {
    return fail(zipError(file, "central directory out of bounds"));
  }
  return directoryPlace{fields.offset, fields.size, fields.entries};
}

// The first end record in the file's last bytes that describes a directory inside the file.
// Only the end record's signature marks it, so a comment or entry may hold a false one: a
// candidate that does not fit is passed over.
result<directoryPlace> findDirectory(const readableFile& file) {
  const result<int64_t> size = file.size();
  if (!size) return fail(size.error());
  if (*size < kEndSize) return fail(zipError(file, "not a zip archive"));
  const int64_t tailAt = *size - std::min(*size, kEndSearch);
  const result<std::string> tail = readExactly(file, tailAt, static_cast<size_t>(*size - tailAt));
  if (!tail) return fail(tail.error());
  std::optional<error> firstRefusal;
  for (size_t at = 0; at + kEndSize <= tail->size(); ++at) {
    if (le32(*tail, at) != kEndSignature) continue;
    const int64_t endAt = tailAt + static_cast<int64_t>(at);
    result<directoryPlace> place = readEnd(file, *size, endAt, std::string_view(*tail).substr(at));
    if (place) return place;
    if (!firstRefusal) firstRefusal = place.error();
  }
  return fail(firstRefusal.value_or(zipError(file, "not a zip archive (no end record)")));
}

// Reads a byte range front to back in chunks, handing out views that stay valid until the next
// peek.
class rangeReader {
 public:
  rangeReader(const readableFile& file, uint64_t offset, uint64_t size)
      : file_(file), next_(offset), left_(size) {}

  uint64_t left() const { return left_ + (window_.size() - at_); }

  // The next `n` bytes of the range without moving past them, or an error when the range or the
  // file ends first.
  result<std::string_view> peek(size_t n) {
    if (window_.size() - at_ < n) {
      window_.erase(0, at_);
      at_ = 0;
      const size_t want =
          static_cast<size_t>(std::min<uint64_t>(left_, std::max(kChunk, n - window_.size())));
      const size_t had = window_.size();
      window_.resize(had + want);
      const result<size_t> got =
          file_.readAt(static_cast<int64_t>(next_), window_.data() + had, want);
      if (!got) return fail(got.error());
      window_.resize(had + *got);
      next_ += *got;
      left_ -= *got;
      if (*got != want || window_.size() < n) {
        return fail(zipError(file_, "central directory truncated"));
      }
    }
    return std::string_view(window_).substr(at_, n);
  }
  // Moves past `n` bytes that peek has just handed out.
  void skip(size_t n) { at_ += n; }

 private:
  const readableFile& file_;
  uint64_t next_;
  uint64_t left_;
  std::string window_;
  size_t at_ = 0;
};

}  // namespace

error visitZipCentralHeaders(const readableFile& file,
                             const std::function<void(std::string_view)>& visit) {
  const result<directoryPlace> place = findDirectory(file);
  if (!place) return place.error();
  rangeReader directory(file, place->offset, place->size);
  uint64_t entries = 0;
  while (directory.left() > 0) {
    const result<std::string_view> fixed = directory.peek(kZipCentralHeaderSize);
    if (!fixed) return fixed.error();
    if (le32(*fixed, 0) != kCentralSignature) {
      return zipError(file, "bad central directory header signature");
    }
    const size_t size =
        kZipCentralHeaderSize + zipCentralNameSize(*fixed) + le16(*fixed, 30) + le16(*fixed, 32);
    const result<std::string_view> header = directory.peek(size);
    if (!header) return header.error();
    visit(*header);
    directory.skip(size);
    ++entries;
  }
  if (entries != place->entries) return zipError(file, "entry count disagrees with directory");
  return {};
}

error visitZipEntryNames(const readableFile& file,
                         const std::function<void(std::string_view)>& visit) {
  return visitZipCentralHeaders(file, [&](std::string_view header) {
    visit(header.substr(kZipCentralHeaderSize, zipCentralNameSize(header)));
  });
}

size_t zipCentralNameSize(std::string_view header) { return le16(header, 28); }

result<bool> zipListsAll(const readableFile& file, std::initializer_list<std::string_view> names) {
  std::vector<bool> seen(names.size());
  const error err = visitZipEntryNames(file, [&](std::string_view name) {
    const auto found = std::ranges::find(names, name);
    if (found != names.end()) seen[static_cast<size_t>(found - names.begin())] = true;
  });
  if (err) return fail(err);
  return std::ranges::all_of(seen, [](bool s) { return s; });
}

result<bool> zipListsAll(const std::string& path, std::initializer_list<std::string_view> names) {
  const result<readableFile> file = readableFile::open(path);
  if (!file) return fail(file.error());
  return zipListsAll(*file, names);
}

}  // namespace ostrune
