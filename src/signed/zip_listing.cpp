#include "signed/zip_listing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// The archive's bytes as a listing sees them: those that are in memory (its last bytes, or all of
// them), and the open file for the rest.
struct archive {
  const readableFile& file;
  int64_t size;
  std::string_view held;  // the file's bytes from `heldAt` on
  int64_t heldAt;

  bool holds(uint64_t offset, uint64_t n) const {
    const auto from = static_cast<uint64_t>(heldAt);
    return offset >= from && offset - from <= held.size() && n <= held.size() - (offset - from);
  }
};

// Exactly `n` bytes at `offset`: a view of the held bytes, or read into `spill`; an error when
// the file ends first.
result<std::string_view> bytesAt(const archive& zip, int64_t offset, size_t n, std::string& spill) {
  if (zip.holds(static_cast<uint64_t>(offset), n)) {
    return zip.held.substr(static_cast<size_t>(offset - zip.heldAt), n);
  }
  spill.resize(n);
  const result<size_t> got = zip.file.readAt(offset, spill.data(), n);
  if (!got) return fail(got.error());
  if (*got != n) return fail(zipError(zip.file, "truncated"));
  return std::string_view(spill);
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
error readZip64End(const archive& zip, int64_t endAt, endFields& fields, uint64_t& limit) {
  const readableFile& file = zip.file;
  if (endAt < kZip64LocatorSize + kZip64EndSize) return zipError(file, "no zip64 end locator");
  const int64_t locatorAt = endAt - kZip64LocatorSize;
  std::string locatorBytes;
  const result<std::string_view> locator = bytesAt(zip, locatorAt, kZip64LocatorSize, locatorBytes);
  if (!locator) return locator.error();
  if (le32(*locator, 0) != kZip64LocatorSignature) return zipError(file, "no zip64 end locator");
  // A zip64 archive tells its disks in the locator; the disk numbers of the records go unread.
  if (le32(*locator, 4) != 0) return zipError(file, "multi-disk archive");
  const uint64_t recordAt = le64(*locator, 8);
  if (recordAt > static_cast<uint64_t>(locatorAt - kZip64EndSize)) {
    return zipError(file, "zip64 end record out of bounds");
  }
  std::string recordBytes;
  const result<std::string_view> record =
      bytesAt(zip, static_cast<int64_t>(recordAt), kZip64EndSize, recordBytes);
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
result<directoryPlace> readEnd(const archive& zip, int64_t endAt, std::string_view end) {
  const readableFile& file = zip.file;
  if (le16(end, 20) > zip.size - endAt - kEndSize) {
    return fail(zipError(file, "end record comment out of bounds"));
  }
  endFields fields{le16(end, 8), le16(end, 10), le32(end, 12), le32(end, 16)};
  uint64_t limit = static_cast<uint64_t>(endAt);
  if (le16(end, 4) == 0xFFFF || le16(end, 6) == 0xFFFF || fields.diskEntries == 0xFFFF ||
      fields.entries == 0xFFFF || fields.size == 0xFFFFFFFF || fields.offset == 0xFFFFFFFF) {
    if (const error err = readZip64End(zip, endAt, fields, limit)) return fail(err);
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
// candidate that does not fit is passed over. The tail is searched front to back for the
// signature's first byte, as fast as memory is read.
result<directoryPlace> findDirectory(const archive& zip) {
  if (zip.size < kEndSize) return fail(zipError(zip.file, "not a zip archive"));
  const int64_t tailAt = zip.size - std::min(zip.size, kEndSearch);
  const std::string_view tail = zip.held.substr(static_cast<size_t>(tailAt - zip.heldAt),
                                                static_cast<size_t>(zip.size - tailAt));
  std::optional<error> firstRefusal;
  const char* const last = tail.data() + tail.size() - kEndSize;
  for (const char* p = tail.data(); p <= last; ++p) {
    p = static_cast<const char*>(std::memchr(p, 'P', static_cast<size_t>(last - p) + 1));
    if (!p) break;
    const size_t at = static_cast<size_t>(p - tail.data());
    if (le32(tail, at) != kEndSignature) continue;
    result<directoryPlace> place = readEnd(zip, tailAt + static_cast<int64_t>(at), tail.substr(at));
    if (place) return place;
    if (!firstRefusal) firstRefusal = place.error();
  }
  return fail(firstRefusal.value_or(zipError(zip.file, "not a zip archive (no end record)")));
}

// Reads a byte range front to back: from the held bytes when it lies inside them, else from the
// file in chunks kept in `store`. The views it hands out stay valid until the next peek.
class rangeReader {
 public:
  rangeReader(const archive& zip, std::string& store, uint64_t offset, uint64_t size)
      : file_(zip.file), store_(store), next_(offset), left_(size) {
    if (zip.holds(offset, size)) {
      window_ = zip.held.substr(static_cast<size_t>(offset - static_cast<uint64_t>(zip.heldAt)),
                                static_cast<size_t>(size));
      left_ = 0;
    } else {
      store_.clear();
    }
  }

  uint64_t left() const { return left_ + (window_.size() - at_); }

  // The next `n` bytes of the range without moving past them, or an error when the range or the
  // file ends first.
  result<std::string_view> peek(size_t n) {
    if (window_.size() - at_ < n) {
      if (left_ == 0) return fail(zipError(file_, "central directory truncated"));
      store_.erase(0, at_);
      at_ = 0;
      const size_t want =
          static_cast<size_t>(std::min<uint64_t>(left_, std::max(kChunk, n - store_.size())));
      const size_t had = store_.size();
      store_.resize(had + want);
      const result<size_t> got =
          file_.readAt(static_cast<int64_t>(next_), store_.data() + had, want);
      if (!got) return fail(got.error());
      store_.resize(had + *got);
      window_ = store_;
      next_ += *got;
      left_ -= *got;
      if (*got != want || window_.size() < n) {
        return fail(zipError(file_, "central directory truncated"));
      }
    }
    return window_.substr(at_, n);
  }
  // Moves past `n` bytes that peek has just handed out.
  void skip(size_t n) { at_ += n; }

 private:
  const readableFile& file_;
  std::string& store_;
  uint64_t next_;
  uint64_t left_;
  std::string_view window_;  // the held bytes, or store_
  size_t at_ = 0;
};

// The archive that `source` describes, its tail in memory: the bytes the caller holds when they
// reach back far enough, else the tail read once into the scratch memory.
result<archive> openArchive(const zipSource& source) {
  int64_t size = source.size;
  if (size < 0) {
    const result<int64_t> asked = source.file.size();
    if (!asked) return fail(asked.error());
    size = *asked;
  }
  const int64_t tailSize = std::min(size, kEndSearch);
  if (static_cast<int64_t>(source.held.size()) >= tailSize &&
      static_cast<int64_t>(source.held.size()) <= size) {
    return archive{source.file, size, source.held, size - static_cast<int64_t>(source.held.size())};
  }
  source.scratch.resize(static_cast<size_t>(tailSize));
  const result<size_t> got =
      source.file.readAt(size - tailSize, source.scratch.data(), source.scratch.size());
  if (!got) return fail(got.error());
  if (*got != source.scratch.size()) return fail(zipError(source.file, "truncated"));
  return archive{source.file, size, source.scratch, size - tailSize};
}

}  // namespace

error visitZipCentralHeaders(const zipSource& source,
                             const std::function<void(std::string_view)>& visit) {
  const result<archive> zip = openArchive(source);
  if (!zip) return zip.error();
  const readableFile& file = source.file;
  const result<directoryPlace> place = findDirectory(*zip);
  if (!place) return place.error();
  // The tail is no longer needed once the directory is placed: its memory may take the directory.
  rangeReader directory(*zip, source.scratch, place->offset, place->size);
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

error visitZipCentralHeaders(const readableFile& file,
                             const std::function<void(std::string_view)>& visit) {
  std::string scratch;
  return visitZipCentralHeaders(zipSource{file, scratch}, visit);
}

error visitZipEntryNames(const readableFile& file,
                         const std::function<void(std::string_view)>& visit) {
  return visitZipCentralHeaders(file, [&](std::string_view header) {
    visit(header.substr(kZipCentralHeaderSize, zipCentralNameSize(header)));
  });
}

size_t zipCentralNameSize(std::string_view header) { return le16(header, 28); }

result<bool> zipListsAll(const zipSource& source, std::initializer_list<std::string_view> names) {
  std::vector<bool> seen(names.size());
  const error err = visitZipCentralHeaders(source, [&](std::string_view header) {
    const std::string_view name = header.substr(kZipCentralHeaderSize, zipCentralNameSize(header));
    const auto found = std::ranges::find(names, name);
    if (found != names.end()) seen[static_cast<size_t>(found - names.begin())] = true;
  });
  if (err) return fail(err);
  return std::ranges::all_of(seen, [](bool s) { return s; });
}

result<bool> zipListsAll(const readableFile& file, std::initializer_list<std::string_view> names) {
  std::string scratch;
  return zipListsAll(zipSource{file, scratch}, names);
}

result<bool> zipListsAll(const std::string& path, std::initializer_list<std::string_view> names,
                         std::string& scratch) {
  const result<readableFile> file = readableFile::open(path);
  if (!file) return fail(file.error());
  return zipListsAll(zipSource{*file, scratch}, names);
}

result<bool> zipListsAll(const std::string& path, std::initializer_list<std::string_view> names) {
  std::string scratch;
  return zipListsAll(path, names, scratch);
}

}  // namespace ostrune
