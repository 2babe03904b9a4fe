#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "base/fileio.h"
#include "base/path.h"
#include "base/system_error.h"

namespace ostrune {
namespace {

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
result<int> openRegular(const std::string& path, int flags, mode_t mode = 0) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return fail(posixError({"open", path}, errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(posixError({"stat", path}, code));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(error::make(fmt::format("open {}: not a regular file", path)));
  }
  // Reads and writes of a regular file never wait anyway; later calls see plain blocking I/O.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

result<fileInfo> lstatPath(const std::string& path) {
  struct stat st{};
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
  struct stat sa{};
  struct stat sb{};
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

result<std::vector<dirEntry>> listDir(const std::string& path) {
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
      struct stat st{};
      const std::string full = joinPath({path, name});
      entry.isDir = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(std::move(entry));
  }
  const int readErr = errno;
  ::closedir(dir);
  if (readErr != 0) return fail(posixError({"readdirent", path}, readErr));
  std::sort(entries.begin(), entries.end(),
            [](const dirEntry& a, const dirEntry& b) { return a.name < b.name; });
  return entries;
}

result<std::string> readFile(const std::string& path) {
  const result<int> opened = openRegular(path, O_RDONLY);
  if (!opened) return fail(opened.error());
  const int fd = *opened;
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return fail(posixError({"read", path}, code));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

result<readableFile> readableFile::open(const std::string& path) {
  const result<int> fd = openRegular(path, O_RDONLY);
  if (!fd) return fail(fd.error());
  return readableFile(path, *fd);
}

void readableFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

result<int64_t> readableFile::size() const {
  struct stat st{};
  if (::fstat(static_cast<int>(handle_), &st) != 0) {
    return fail(posixError({"stat", path_}, errno));
  }
  return static_cast<int64_t>(st.st_size);
}

result<size_t> readableFile::readAt(int64_t offset, char* buf, size_t n) const {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(static_cast<int>(handle_), buf + done, n - done,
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

error createDirectories(const std::string& path, unsigned mode) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return posixError({"mkdir", path}, ENOTDIR);
  }
  const std::string parent = dirPath(path);
  if (parent != path && parent != "." && parent != "/") {
    if (error e = createDirectories(parent, mode)) return e;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int code = errno;
    if (code == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return posixError({"mkdir", path}, code);
  }
  return {};
}

error appendFile(const std::string& path, std::string_view data, unsigned mode) {
  const result<int> opened =
      openRegular(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (!opened) return opened.error();
  const int fd = *opened;
  error e = writeAll(fd, data, path);
  ::close(fd);
  return e;
}

error writeFileInPlace(const std::string& path, std::string_view data, unsigned mode) {
  // Emptied only once it is known to be a regular file of its own.
  const result<int> opened =
      openRegular(path, O_WRONLY | O_CREAT | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (!opened) return opened.error();
  const int fd = *opened;
  if (::ftruncate(fd, 0) != 0) {
    const int code = errno;
    ::close(fd);
    return posixError({"truncate", path}, code);
  }
  error e = writeAll(fd, data, path);
  if (::close(fd) != 0 && !e) e = posixError({"close", path}, errno);
  return e;
}

error removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return posixError({"remove", path}, errno);
  return {};
}

error renameReplace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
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
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return posixError({"open", path}, errno);
  const int code = ::fsync(fd) != 0 ? errno : 0;
  ::close(fd);
  if (code != 0) return posixError({"sync", path}, code);
  return {};
}

error touchFile(const std::string& path) {
  const result<int> opened = openRegular(path, O_RDONLY | O_NOFOLLOW);
  if (!opened) return opened.error();
  const int code = ::futimens(*opened, nullptr) != 0 ? errno : 0;
  ::close(*opened);
  if (code != 0) return posixError({"chtimes", path}, code);
  return {};
}

result<exclusiveFile> exclusiveFile::create(const std::string& dir, std::string_view prefix,
                                            std::string_view suffix, unsigned mode) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::string name = fmt::format("{}{}{}", prefix, rng() % 4294967296ULL, suffix);
    const std::string path = joinPath({dir, name});
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd >= 0) return exclusiveFile(path, fd);
    if (errno != EEXIST) return fail(posixError({"open", path}, errno));
  }
  return fail(fmt::format("open {}: too many temporary files", dir));
}

error exclusiveFile::write(std::string_view data) {
  return writeAll(static_cast<int>(handle_), data, path_);
}

error exclusiveFile::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return posixError({"sync", path_}, errno);
  return {};
}

error exclusiveFile::close() {
  if (handle_ < 0) return {};
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (::close(fd) != 0) return posixError({"close", path_}, errno);
  return {};
}

}  // namespace ostrune
