// File system operations the program needs, with errors that keep the system's own text and say
// when a file does not exist. Paths are UTF-8 text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/scoped_handle.h"

namespace ostrune {

enum class fileType { regular, directory, symlink, other };

struct fileInfo {
  fileType type = fileType::other;
  int64_t size = 0;
};

// Metadata of the path itself; a symbolic link is not followed.
result<fileInfo> lstatPath(const std::string& path);

struct dirEntry {
  // On Windows an unpaired UTF-16 surrogate in the name stays in it as its own three-byte
  // sequence (fromWideName), so the name still reaches its file and no valid UTF-8 name.
  std::string name;
  bool isDir = false;  // the entry itself is a directory (links are not followed)
};
// Whether `a` and `b` name one file on disk, each path taken itself (a final symbolic link is not
// followed): the same device and inode on POSIX, the same volume serial number and file index on
// Windows. False when either cannot be examined. Two names that differ only in letter case reach
// one file on a case-insensitive file system and two files on a case-sensitive one.
bool sameFile(const std::string& a, const std::string& b);

// Entries sorted ascending by name, compared byte by byte; "." and ".." left out.
result<std::vector<dirEntry>> listDir(const std::string& path);

// The platform's handle of an open file, named without the platform's headers: a descriptor on
// POSIX, a HANDLE (which is void*) on Windows. The traits are defined in the platform file, where
// they are those of ownedFd and ownedHandle.
#ifdef _WIN32
using platformFile = void*;
#else
using platformFile = int;
#endif
struct platformFileTraits {
  using value = platformFile;
  static platformFile none();
  static bool valid(platformFile f);
  static void close(platformFile f);
};
using scopedFile = scopedHandle<platformFileTraits>;

// Files that are read (readFile, readableFile::open) are opened so that opening never waits: a
// FIFO, device or other non-regular file at the path (links followed) is an error of its own,
// never waited on and never read, so a planted FIFO cannot hang the program. POSIX: O_NONBLOCK,
// then fstat must say S_ISREG. Windows: CreateFileW, then GetFileType must say FILE_TYPE_DISK and
// the attributes must not name a directory or a device.

// The whole regular file; a missing file (or missing directory on the way) gives kind notExist,
// any other file type an error of another kind.
result<std::string> readFile(const std::string& path);

// Like readFile for a file that anyone may write and that should be small: a file of more than
// `limit` bytes (or one that grows past it while being read) is a read error of its own, found
// without reading more than `limit` + 1 bytes, so that a huge or sparse file costs neither the
// memory nor the time of reading it.
result<std::string> readFileBounded(const std::string& path, size_t limit);

// A regular file opened for reading by position, in bounded chunks. Move-only; the destructor
// closes it.
class readableFile {
 public:
  static result<readableFile> open(const std::string& path);

  const std::string& path() const { return path_; }
  // The size of the open file (not of whatever the path names now).
  result<int64_t> size() const;
  // Reads up to `n` bytes starting at `offset`; fewer only at the end of the file, 0 at or past
  // it. Reads may come in any order, from one thread at a time (on Windows they go through the
  // handle's position).
  result<size_t> readAt(int64_t offset, char* buf, size_t n) const;

 private:
  readableFile(std::string path, scopedFile handle)
      : path_(std::move(path)), handle_(std::move(handle)) {}
  std::string path_;
  scopedFile handle_;
};

// Creates the directory and missing parents with `mode`; an existing directory is fine.
error createDirectories(const std::string& path, unsigned mode = 0755);

// Files written in place (appendFile, writeFileInPlace, touchFile) are never reached through a
// symbolic link planted at their path, nor are they anything but a regular file: a link (or
// reparse point), FIFO, device or directory there is an error, and whatever it leads to stays as
// it was. POSIX: O_NOFOLLOW | O_NONBLOCK, then fstat must say S_ISREG. Windows: CreateFileW with
// FILE_FLAG_OPEN_REPARSE_POINT, refused when the entry is a link by its reparse tag (every tag
// but those that hold the file's own data, such as cloud files: file_type_windows.h) or
// GetFileType is not FILE_TYPE_DISK.

// Opens for appending (creating with `mode`), writes `data` with one write, closes. Made for
// reports (the log): on Windows a file that another program holds without write sharing fails
// at once, never waited for as a brief hold.
error appendFile(const std::string& path, std::string_view data, unsigned mode = 0644);

// Creates or empties the file (creating with `mode`), writes `data`, closes. Not atomic.
error writeFileInPlace(const std::string& path, std::string_view data, unsigned mode = 0644);

// Deletes the file. On Windows a read-only attribute is taken off first, as POSIX deletes such a
// file too.
error removeFile(const std::string& path);
// Renames, replacing an existing file at `to` (on Windows also one with the read-only attribute).
error renameReplace(const std::string& from, const std::string& to);
// The same without waiting out a brief hold on Windows (a file that another program has open
// without sharing its deletion fails at once), for work that is simply tried again later.
error renameReplaceNow(const std::string& from, const std::string& to);
// Flushes the directory's entries (names added, replaced or removed by renames and deletions) to
// stable storage, so that a rename done before it survives a power cut. POSIX: fsync of the
// directory opened O_RDONLY | O_DIRECTORY. Windows has no such call for a directory: a rename
// there is made durable by MoveFileExW's MOVEFILE_WRITE_THROUGH and the file's own
// FlushFileBuffers, so it returns success without doing anything.
error syncDirectory(const std::string& path);

// Sets the access and modification times of the regular file itself to now.
error touchFile(const std::string& path);

// A file that one writer owns: created exclusively under a unique name
// "<prefix><random decimal><suffix>" in `dir`, or (openAtEnd) a file of a fixed name of its own
// that the writer continues. Move-only; the destructor (and a move onto it) closes the handle but
// never deletes the file, and cannot report a failed close: a writer that cares closes explicitly
// before giving it up.
class exclusiveFile {
 public:
  static result<exclusiveFile> create(const std::string& dir, std::string_view prefix,
                                      std::string_view suffix, unsigned mode = 0600);
  // The regular file at `path`, created when absent, open for writing at its end; a link (never
  // followed), FIFO, device or directory there is an error, as for the files written in place.
  // sizeAtOpen() is how long it was.
  static result<exclusiveFile> openAtEnd(const std::string& path, unsigned mode = 0600);

  const std::string& path() const { return path_; }
  int64_t sizeAtOpen() const { return sizeAtOpen_; }
  error write(std::string_view data);
  error sync();
  // Closes the handle; later calls do nothing and return no error.
  error close();

 private:
  exclusiveFile(std::string path, scopedFile handle, int64_t sizeAtOpen = 0)
      : path_(std::move(path)), handle_(std::move(handle)), sizeAtOpen_(sizeAtOpen) {}
  std::string path_;
  scopedFile handle_;
  int64_t sizeAtOpen_ = 0;
};

}  // namespace ostrune
