#include "base/file_type_windows.h"

#include <algorithm>

namespace ostrune {
namespace {

// The tags that the system documents as keeping the file's own data behind the reparse point,
// with the bits of a tag family's number that are free (the cloud files' provider digit).
struct dataTag {
  DWORD tag;
  DWORD freeBits;
};
constexpr dataTag kDataTags[] = {
    {0xC0000004, 0},       // IO_REPARSE_TAG_HSM
    {0x80000006, 0},       // IO_REPARSE_TAG_HSM2
    {0x80000007, 0},       // IO_REPARSE_TAG_SIS, the single-instance store
    {0x80000008, 0},       // IO_REPARSE_TAG_WIM
    {0x80000013, 0},       // IO_REPARSE_TAG_DEDUP
    {0x80000015, 0},       // IO_REPARSE_TAG_FILE_PLACEHOLDER
    {0x80000017, 0},       // IO_REPARSE_TAG_WOF, compressed and WIMBoot files
    {0x9000001A, 0xF000},  // IO_REPARSE_TAG_CLOUD and CLOUD_1 to CLOUD_F
    {0x9000001C, 0},       // IO_REPARSE_TAG_PROJFS
    {0x8000001E, 0},       // IO_REPARSE_TAG_STORAGE_SYNC, Azure File Sync's tiered files
    {0x80000021, 0},       // IO_REPARSE_TAG_ONEDRIVE
};

bool holdsOwnData(DWORD reparseTag) {
  return std::ranges::any_of(
      kDataTags, [reparseTag](const dataTag& d) { return (reparseTag & ~d.freeBits) == d.tag; });
}

}  // namespace

fileType typeOfEntry(DWORD attributes, DWORD reparseTag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (IsReparseTagNameSurrogate(reparseTag) || !holdsOwnData(reparseTag))) {
    return fileType::symlink;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fileType::directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return fileType::other;
  return fileType::regular;
}

}  // namespace ostrune
