#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fileio.h"
#include "base/fileio_primitives.h"
#include "base/owned_fd_posix.h"
#include "base/path.h"
#include "base/system_error.h"

namespace ostrune {

// A file is held as any other descriptor is.
platformFile platformFileTraits::none() { return fdTraits::none(); }
bool platformFileTraits::valid(platformFile f) { return fdTraits::valid(f); }
void platformFileTraits::close(platformFile f) { fdTraits::close(f); }

namespace {

// write may take only part of the data, so the loop drops what was taken and goes on: of 10 bytes
// with 4 accepted, the next call offers the remaining 6. A signal before any byte is written
// (EINTR) just repeats the call. Empty data makes no call and succeeds.
error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return posixError({"write", path}, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Opens without waiting (a FIFO opens at once instead of waiting for a writer or reader) and
// keeps the descriptor only when it is a regular file. `flags` adds the access mode and more.
result<scopedFile> openRegular(const std::string& path, int flags, mode_t mode = 0) {
  scopedFile fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd.valid()) return fail(posixError({"open", path}, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(posixError({"stat", path}, errno));
  if (!S_ISREG(st.st_mode)) {
    return fail(error::make(fmt::format("open {}: not a regular file", path)));
  }
  // Reads and writes of a regular file never wait anyway; later calls see plain blocking I/O.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

result<fileInfo> lstatPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(posixError({"lstat", path}, errno));
  fileInfo info;
  info.size = st.st_size;
  if (S_ISREG(st.st_mode)) {
    info.type = fileType::regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.type = fileType::directory;
  } else if (S_ISLNK(st.st_mode)) {
    info.type = fileType::symlink;
  }
  return info;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

result<std::vector<dirEntry>> fileio::listEntries(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return fail(posixError({"open", path}, errno));
  std::vector<dirEntry> entries;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    dirEntry entry{std::string(name), false};
    if (e->d_type == DT_DIR) {
      entry.isDir = true;
    } else if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      const std::string full = joinPath({path, name});
      entry.isDir = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(std::move(entry));
  }
  const int readErr = errno;
  ::closedir(dir);
  if (readErr != 0) return fail(posixError({"readdirent", path}, readErr));
  return entries;
}

result<readableFile> readableFile::open(const std::string& path) {
  result<scopedFile> fd = openRegular(path, O_RDONLY);
  if (!fd) return fail(fd.error());
  return readableFile(path, std::move(*fd));
}

result<int64_t> readableFile::size() const {
  struct stat st {};
  if (::fstat(handle_.get(), &st) != 0) {
    return fail(posixError({"stat", path_}, errno));
  }
  return static_cast<int64_t>(st.st_size);
}

// Repeats pread until `n` bytes are in or the file ends: for 10 bytes at offset 100, a first read
// of 4 is followed by one for 6 at offset 104. An error after a partial read returns only the
// error, not the count so far.
result<size_t> readableFile::readAt(int64_t offset, char* buf, size_t n) const {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(handle_.get(), buf + done, n - done,
                                static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(posixError({"read", path_}, errno));
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

namespace fileio {

result<entryAt> examine(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return entryAt::nothing;
  return S_ISDIR(st.st_mode) ? entryAt::directory : entryAt::other;
}

error notADirectory(const std::string& path) { return posixError({"mkdir", path}, ENOTDIR); }

// The process's umask is taken off `mode`.
error makeDirectory(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    return posixError({"mkdir", path}, errno);
  }
  return {};
}

// O_EXCL also refuses a symbolic link at the path, even a dangling one, with EEXIST; nameTaken
// recognises that code, and exclusiveFile::create then tries another name.
result<scopedFile> createNew(const std::string& path, unsigned mode) {
  scopedFile fd(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!fd.valid()) return fail(posixError({"open", path}, errno));
  return fd;
}

bool nameTaken(const error& e) { return e.systemCode() == EEXIST; }

}  // namespace fileio

error appendFile(const std::string& path, std::string_view data, unsigned mode) {
  const result<scopedFile> fd =
      openRegular(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (!fd) return fd.error();
  return writeAll(fd->get(), data, path);
}

error writeFileInPlace(const std::string& path, std::string_view data, unsigned mode) {
  // Emptied only once it is known to be a regular file of its own.
  result<scopedFile> fd =
      openRegular(path, O_WRONLY | O_CREAT | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (!fd) return fd.error();
  if (::ftruncate(fd->get(), 0) != 0) return posixError({"truncate", path}, errno);
  // A write error takes precedence over a close error, being the earlier cause.
  error e = writeAll(fd->get(), data, path);
  // What was written may still fail to reach the file as it closes.
  if (::close(fd->release()) != 0 && !e) e = posixError({"close", path}, errno);
  return e;
}

error removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return posixError({"remove", path}, errno);
  return {};
}

error renameReplace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    // Saved first, since formatting the message may allocate and change errno.
    const int code = errno;
    return posixError(fmt::format("rename {} {}", from, to), code);
  }
  return {};
}

// Nothing here waits for a hold in the first place.
error renameReplaceNow(const std::string& from, const std::string& to) {
  return renameReplace(from, to);
}

error syncDirectory(const std::string& path) {
  const scopedFile fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return posixError({"open", path}, errno);
  if (::fsync(fd.get()) != 0) return posixError({"sync", path}, errno);
  return {};
}

error touchFile(const std::string& path) {
  // Without O_CREAT a missing file is an error, not a new empty file. Setting times needs no write
  // access on the descriptor, so O_RDONLY is enough.
  const result<scopedFile> fd = openRegular(path, O_RDONLY | O_NOFOLLOW);
  if (!fd) return fd.error();
  if (::futimens(fd->get(), nullptr) != 0) return posixError({"chtimes", path}, errno);
  return {};
}

result<exclusiveFile> exclusiveFile::openAtEnd(const std::string& path, unsigned mode) {
  result<scopedFile> fd =
      openRegular(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (!fd) return fail(fd.error());
  const off_t end = ::lseek(fd->get(), 0, SEEK_END);
  if (end < 0) return fail(posixError({"seek", path}, errno));
  return exclusiveFile(path, std::move(*fd), static_cast<int64_t>(end));
}

// Writes go on from the descriptor's current position, so successive calls follow one another in
// the file.
error exclusiveFile::write(std::string_view data) { return writeAll(handle_.get(), data, path_); }

error exclusiveFile::sync() {
  if (::fsync(handle_.get()) != 0) return posixError({"sync", path_}, errno);
  return {};
}

error exclusiveFile::close() {
  if (!handle_.valid()) return {};
  // Released before the result is known, so a failed close is never repeated on a descriptor
  // number that may already belong to another file.
  if (::close(handle_.release()) != 0) return posixError({"close", path_}, errno);
  return {};
}

}  // namespace ostrune
