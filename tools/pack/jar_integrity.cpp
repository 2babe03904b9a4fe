#include "pack/jar_integrity.h"

#include <zlib.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/fileio.h"
#include "signed/zip_listing.h"

namespace ostrune::pack {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kEncrypted = 1 << 0;
constexpr uint16_t kDataDescriptor = 1 << 3;
constexpr uint16_t kZip64Extra = 0x0001;
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr size_t kChunk = 64 << 10;

struct centralEntry {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint64_t offset = 0;  // of the local header
};

// The 64-bit values of a ZIP64 extra field, for those of the header that hold the marker.
void applyZip64(std::string_view extra, centralEntry& e, bool bigSize, bool bigCompressed,
                bool bigOffset) {
  for (size_t at = 0; at + 4 <= extra.size();) {
    const uint16_t id = le16(extra, at);
    const size_t length = le16(extra, at + 2);
    std::string_view data = extra.substr(at + 4, std::min(length, extra.size() - at - 4));
    at += 4 + length;
    if (id != kZip64Extra) continue;
    size_t next = 0;
    for (auto [big, field] : {std::pair{bigSize, &e.size}, std::pair{bigCompressed, &e.compressed},
                              std::pair{bigOffset, &e.offset}}) {
      if (!big || next + 8 > data.size()) continue;
      *field = le64(data, next);
      next += 8;
    }
    return;
  }
}

centralEntry parseCentral(std::string_view h) {
  centralEntry e;
  e.flags = le16(h, 8);
  e.method = le16(h, 10);
  e.crc = le32(h, 16);
  e.compressed = le32(h, 20);
  e.size = le32(h, 24);
  const size_t nameSize = le16(h, 28);
  const size_t extraSize = le16(h, 30);
  e.offset = le32(h, 42);
  e.name = std::string(h.substr(kZipCentralHeaderSize, nameSize));
  applyZip64(h.substr(kZipCentralHeaderSize + nameSize, extraSize), e, e.size == kZip64Marker,
             e.compressed == kZip64Marker, e.offset == kZip64Marker);
  return e;
}

result<std::string> readExactly(const readableFile& file, uint64_t offset, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    result<size_t> r = file.readAt(static_cast<int64_t>(offset + got), out.data() + got, n - got);
    if (!r) return fail(r.error());
    if (*r == 0) return fail("the archive ends inside it");
    got += *r;
  }
  return out;
}

// Where the entry's data begins, once its local header agrees with the central one.
result<uint64_t> checkLocalHeader(const readableFile& file, const centralEntry& e) {
  result<std::string> h = readExactly(file, e.offset, kLocalHeaderSize);
  if (!h) return fail(h.error());
  if (le32(*h, 0) != kLocalSignature) return fail("no local header where the directory points");
  const size_t nameSize = le16(*h, 26);
  const size_t extraSize = le16(*h, 28);
  result<std::string> name = readExactly(file, e.offset + kLocalHeaderSize, nameSize);
  if (!name) return fail(name.error());
  if (*name != e.name) return fail("the local header names another entry");
  if (le16(*h, 8) != e.method) return fail("the local header gives another compression method");
  if ((le16(*h, 6) & kDataDescriptor) == 0) {
    const bool zip64 = le32(*h, 18) == kZip64Marker || le32(*h, 22) == kZip64Marker;
    if (le32(*h, 14) != e.crc ||
        (!zip64 && (le32(*h, 18) != e.compressed || le32(*h, 22) != e.size))) {
      return fail("the local header gives another CRC-32 or size than the directory");
    }
  }
  return e.offset + kLocalHeaderSize + nameSize + extraSize;
}

// Reads the entry's data and decompresses it, comparing its size and CRC-32.
error checkData(const readableFile& file, const centralEntry& e, uint64_t at) {
  z_stream z{};
  if (e.method == kDeflated && inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    return error::make("zlib cannot start");
  }
  std::vector<char> in(kChunk), out(kChunk);
  uint64_t read = 0, produced = 0;
  uLong crc = crc32(0, nullptr, 0);
  const auto take = [&](const char* data, size_t n) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n));
    produced += n;
  };
  error failure;
  bool ended = e.method == kStored;
  while (!failure && read < e.compressed) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, e.compressed - read));
    result<std::string> chunk = readExactly(file, at + read, want);
    if (!chunk) {
      failure = chunk.error();
      break;
    }
    read += want;
    if (e.method == kStored) {
      take(chunk->data(), chunk->size());
      continue;
    }
    z.next_in = reinterpret_cast<Bytef*>(chunk->data());
    z.avail_in = static_cast<uInt>(chunk->size());
    while (z.avail_in > 0 && !ended) {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      take(out.data(), out.size() - z.avail_out);
      if (rc == Z_STREAM_END) {
        ended = true;
      } else if (rc != Z_OK) {
        failure = error::make(
            fmt::format("the deflated data is damaged ({})", z.msg ? z.msg : "zlib error"));
        break;
      }
    }
  }
  if (e.method == kDeflated) inflateEnd(&z);
  if (failure) return failure;
  if (!ended) return error::make("the deflated data ends early");
  if (produced != e.size) {
    return error::make(
        fmt::format("decompresses to {} bytes, but the directory says {}", produced, e.size));
  }
  if (crc != e.crc) {
    return error::make(fmt::format("CRC-32 {:08x}, but the directory says {:08x}", crc, e.crc));
  }
  return {};
}

error checkEntry(const readableFile& file, const centralEntry& e) {
  if (e.flags & kEncrypted) return error::make("encrypted");
  if (e.method != kStored && e.method != kDeflated) {
    return error::make(
        fmt::format("compression method {}: the game reads only stored or deflated "
                    "entries",
                    e.method));
  }
  result<uint64_t> data = checkLocalHeader(file, e);
  if (!data) return data.error();
  return checkData(file, e, *data);
}

}  // namespace

error checkWholeJar(const std::string& path) {
  result<readableFile> file = readableFile::open(path);
  if (!file) return file.error();
  std::vector<centralEntry> entries;
  if (error e = visitZipCentralHeaders(
          *file, [&](std::string_view h) { entries.push_back(parseCentral(h)); })) {
    return error::make(fmt::format("{}: not a zip archive: {}", path, e.message()));
  }
  for (const centralEntry& entry : entries) {
    if (error e = checkEntry(*file, entry)) {
      return error::make(
          fmt::format("{}: entry \"{}\" is damaged: {}", path, entry.name, e.message()));
    }
  }
  return {};
}

}  // namespace ostrune::pack
