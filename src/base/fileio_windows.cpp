#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <type_traits>

#include "base/file_type_windows.h"
#include "base/fileio.h"
#include "base/fileio_primitives.h"
#include "base/long_path.h"
#include "base/owned_handle_windows.h"
#include "base/system_error.h"
#include "base/win32_text_windows.h"

namespace ostrune {

// A file is held as any other kernel object is.
static_assert(std::is_same_v<platformFile, HANDLE>);
platformFile platformFileTraits::none() { return handleTraits::none(); }
bool platformFileTraits::valid(platformFile f) { return handleTraits::valid(f); }
void platformFileTraits::close(platformFile f) { handleTraits::close(f); }

namespace {

// "open C:\path: The system cannot find the file specified.": the operation, the path as the
// caller gave it and the system's text.
error fileError(std::string_view op, const std::string& path, DWORD code) {
  return windowsError(fmt::format("{} {}", op, path), code);
}

// The UTF-16 path for the wide calls: absolute, cleaned and in the "\\?\" form (toWidePath).
// Text that is not valid UTF-8 fails here instead of naming some other file.
result<std::wstring> nativePath(std::string_view op, const std::string& path) {
  result<std::wstring> wide = toWidePath(path);
  if (!wide && wide.error().systemCode() == 0) {
    return fail(error::wrap(fmt::format("{} {}: {}", op, path, wide.error()), wide.error()));
  }
  if (!wide) return fail(fileError(op, path, static_cast<DWORD>(wide.error().systemCode())));
  return wide;
}

// A file that carries the read-only attribute. Access denied on it is that attribute, never a
// scanner's hold, and waiting would not change it.
bool readOnlyFile(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
         !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// Takes the read-only attribute off the entry itself (a link is never followed), so that it can
// be deleted or replaced as on POSIX, where the attribute's counterpart does not stop either.
bool clearReadOnly(const std::wstring& path) {
  HANDLE h =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ownedHandle file(h);
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(file.get(), FileBasicInfo, &info, sizeof info)) return false;
  if (!(info.FileAttributes & FILE_ATTRIBUTE_READONLY)) return true;
  info.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  // Zero times leave the file's times as they are.
  info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = 0;
  info.LastWriteTime.QuadPart = info.ChangeTime.QuadPart = 0;
  return SetFileInformationByHandle(file.get(), FileBasicInfo, &info, sizeof info) != 0;
}

// Virus scanners and the search indexer open a freshly written file for a moment, without
// sharing; what fails for that reason is tried again for up to about two seconds.
bool heldBriefly(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
         code == ERROR_ACCESS_DENIED;
}

// What an attempt does when it meets a read-only file at `readOnlyPath`: fail at once, or take
// the attribute off and try again (deleting or replacing the file, as on POSIX).
enum class onReadOnly { fail, clear };

// Runs `attempt` (true on success, GetLastError() set on failure) until it succeeds, fails for
// another reason or the waits are used up; returns 0 or the last error code. Access denied on a
// read-only file at `readOnlyPath` is not a hold: it fails at once, or with onReadOnly::clear
// the attribute is taken off once and the attempt made again.
template <class F>
DWORD retryWhileHeld(F attempt, const std::wstring* readOnlyPath = nullptr,
                     onReadOnly readOnly = onReadOnly::fail, bool wait = true) {
  static constexpr int kWaitsMs[] = {10, 20, 40, 80, 150, 200, 250, 250, 250, 250, 250, 250};
  const size_t waits = wait ? std::size(kWaitsMs) : 0;
  bool cleared = false;
  // Counts only the waits: taking the attribute off is no wait, and must not use one up.
  for (size_t waited = 0;;) {
    if (attempt()) return 0;
    const DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED && readOnlyPath && readOnlyFile(*readOnlyPath)) {
      if (readOnly == onReadOnly::fail || cleared || !clearReadOnly(*readOnlyPath)) return code;
      cleared = true;
      continue;
    }
    if (!heldBriefly(code) || waited == waits) return code;
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitsMs[waited++]));
  }
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// CreateFileW with the retries; `op` names the operation in the error.
result<HANDLE> openHandle(std::string_view op, const std::string& path, DWORD access,
                          DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL,
                          bool wait = true) {
  result<std::wstring> wide = nativePath(op, path);
  if (!wide) return fail(wide.error());
  HANDLE h = INVALID_HANDLE_VALUE;
  const DWORD code = retryWhileHeld(
      [&] {
        h = CreateFileW(wide->c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
        if (h != INVALID_HANDLE_VALUE) return true;
        // A directory opened as a file is refused with access denied too, and stays a directory:
        // failing at once spares the two seconds of waiting for a scanner that is not there.
        // Only then: a missing file (the game marker, most of the time) costs no second look.
        const DWORD failure = GetLastError();
        if (failure == ERROR_ACCESS_DENIED && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) {
          const DWORD attrs = GetFileAttributesW(wide->c_str());
          if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            SetLastError(ERROR_DIRECTORY);
            return false;
          }
        }
        SetLastError(failure);
        return false;
      },
      &*wide, onReadOnly::fail, wait);
  if (code != 0) return fail(fileError(op, path, code));
  return h;
}

// The reparse tag of the entry behind `h`, 0 when it has none; a tag that cannot be read counts
// as a link's, so that doubt never follows one.
DWORD reparseTagOf(HANDLE h, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    return IO_REPARSE_TAG_SYMLINK;
  }
  return tag.ReparseTag;
}

// The file behind an open handle must be a plain file on a disk: not a pipe, device or directory,
// and (for handles opened with FILE_FLAG_OPEN_REPARSE_POINT) not a link or junction itself. The
// attributes and the reparse tag come in one query: GetFileInformationByHandle would also ask for
// the volume's serial number, which under Wine is a round of requests to its mount manager for
// every file opened.
error requireRegular(HANDLE h, std::string_view op, const std::string& path) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (GetFileType(h) != FILE_TYPE_DISK ||
      !GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) ||
      typeOfEntry(info.FileAttributes, info.ReparseTag) != fileType::regular) {
    return error::make(fmt::format("{} {}: not a regular file", op, path));
  }
  return {};
}

error writeAll(HANDLE h, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, data.data(), chunk, &written, nullptr)) {
      return fileError("write", path, GetLastError());
    }
    data.remove_prefix(written);
  }
  return {};
}

// Opens the regular file at `path` for writing in place, creating it when missing, never through
// a link or junction planted there; `truncate` empties it first. `wait`: a brief hold is waited
// out.
error writeInPlace(std::string_view op, const std::string& path, std::string_view data,
                   DWORD access, bool truncate, bool wait = true) {
  result<HANDLE> h = openHandle(op, path, access | FILE_READ_ATTRIBUTES, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, wait);
  if (!h) return h.error();
  ownedHandle file(*h);
  if (error e = requireRegular(file.get(), op, path)) return e;
  if (truncate && !SetEndOfFile(file.get())) return fileError(op, path, GetLastError());
  return writeAll(file.get(), data, path);
}

}  // namespace

result<fileInfo> lstatPath(const std::string& path) {
  result<std::wstring> wide = nativePath("lstat", path);
  if (!wide) return fail(wide.error());
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) {
    return fail(fileError("lstat", path, GetLastError()));
  }
  fileInfo info;
  info.size = static_cast<int64_t>((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
  // The path itself is described, never what a link or junction points to.
  DWORD tag = 0;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    HANDLE h = CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      tag = IO_REPARSE_TAG_SYMLINK;
    } else {
      ownedHandle entry(h);
      tag = reparseTagOf(entry.get(), data.dwFileAttributes);
    }
  }
  info.type = typeOfEntry(data.dwFileAttributes, tag);
  return info;
}

result<std::vector<dirEntry>> fileio::listEntries(const std::string& path) {
  result<std::wstring> wide = nativePath("open", path);
  if (!wide) return fail(wide.error());
  const std::wstring pattern = *wide + (wide->ends_with(L'\\') ? L"*" : L"\\*");
  WIN32_FIND_DATAW found{};
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<dirEntry> entries;
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A drive's root has no "." entry: nothing matching means an empty directory.
    const DWORD attrs = GetFileAttributesW(wide->c_str());
    if (code == ERROR_FILE_NOT_FOUND && attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      return entries;
    }
    return fail(fileError("open", path, code));
  }
  DWORD code = 0;
  for (;;) {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") {
      // A junction or a link to a directory is a link, not a directory. The finder gives the
      // reparse tag of an entry that has one.
      const bool isDir =
          typeOfEntry(found.dwFileAttributes, found.dwReserved0) == fileType::directory;
      entries.push_back(dirEntry{fromWideName(name), isDir});
    }
    if (!FindNextFileW(h, &found)) {
      code = GetLastError();
      break;
    }
  }
  FindClose(h);
  if (code != ERROR_NO_MORE_FILES) return fail(fileError("readdirent", path, code));
  return entries;
}

result<readableFile> readableFile::open(const std::string& path) {
  result<HANDLE> h = openHandle("open", path, GENERIC_READ, OPEN_EXISTING);
  if (!h) return fail(h.error());
  scopedFile file(*h);
  if (error e = requireRegular(file.get(), "open", path)) return fail(e);
  return readableFile(path, std::move(file));
}

result<int64_t> readableFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_.get(), &size)) {
    return fail(fileError("stat", path_, GetLastError()));
  }
  return static_cast<int64_t>(size.QuadPart);
}

result<size_t> readableFile::readAt(int64_t offset, char* buf, size_t n) const {
  // The handle's own position, set first: a read given an OVERLAPPED moves it just the same on a
  // handle opened for synchronous reads, and Wine would send each such read's completion to its
  // server, a round trip per read.
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  if (!SetFilePointerEx(handle_.get(), at, nullptr, FILE_BEGIN)) {
    return fail(fileError("seek", path_, GetLastError()));
  }
  size_t done = 0;
  while (done < n) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(handle_.get(), buf + done, chunk, &got, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      return fail(fileError("read", path_, code));
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

namespace fileio {

result<entryAt> examine(const std::string& path) {
  result<std::wstring> wide = nativePath("mkdir", path);
  if (!wide) return fail(wide.error());
  const DWORD attrs = GetFileAttributesW(wide->c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return entryAt::nothing;
  return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? entryAt::directory : entryAt::other;
}

error notADirectory(const std::string& path) { return fileError("mkdir", path, ERROR_DIRECTORY); }

// There is no mode: a new directory takes its parent's permissions.
error makeDirectory(const std::string& path, unsigned /*mode*/) {
  result<std::wstring> wide = nativePath("mkdir", path);
  if (!wide) return wide.error();
  if (!CreateDirectoryW(wide->c_str(), nullptr)) return fileError("mkdir", path, GetLastError());
  return {};
}

// No mode either: the new file takes its folder's permissions.
result<scopedFile> createNew(const std::string& path, unsigned /*mode*/) {
  result<HANDLE> h = openHandle("open", path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  if (!h) return fail(h.error());
  return scopedFile(*h);
}

// CreateDirectoryW says ERROR_ALREADY_EXISTS, CreateFileW ERROR_FILE_EXISTS.
bool nameTaken(const error& e) {
  return e.systemCode() == ERROR_ALREADY_EXISTS || e.systemCode() == ERROR_FILE_EXISTS;
}

}  // namespace fileio

error appendFile(const std::string& path, std::string_view data, unsigned /*mode*/) {
  // Append access alone: every write lands at the end, also with other writers. One try: what
  // is appended is a report, dropped rather than waited for while another program holds it.
  return writeInPlace("open", path, data, FILE_APPEND_DATA, false, false);
}

error writeFileInPlace(const std::string& path, std::string_view data, unsigned /*mode*/) {
  return writeInPlace("open", path, data, GENERIC_WRITE, true);
}

error removeFile(const std::string& path) {
  result<std::wstring> wide = nativePath("remove", path);
  if (!wide) return wide.error();
  const DWORD code =
      retryWhileHeld([&] { return DeleteFileW(wide->c_str()) != 0; }, &*wide, onReadOnly::clear);
  if (code != 0) return fileError("remove", path, code);
  return {};
}

namespace {

error renameReplacing(const std::string& from, const std::string& to, bool wait) {
  const std::string op = fmt::format("rename {}", from);
  result<std::wstring> wideFrom = nativePath("rename", from);
  if (!wideFrom) return wideFrom.error();
  result<std::wstring> wideTo = nativePath(op, to);
  if (!wideTo) return wideTo.error();
  // The contents reach the disk before the new name does, so a crash never leaves the name on a
  // file with missing data.
  {
    result<HANDLE> h =
        openHandle(op, from, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, wait);
    if (!h) return h.error();
    ownedHandle file(*h);
    if (!FlushFileBuffers(file.get())) return fileError(op, to, GetLastError());
  }
  // A read-only file at `to` is replaced as on POSIX: MoveFileExW refuses it on Windows.
  const DWORD code = retryWhileHeld(
      [&] {
        return MoveFileExW(wideFrom->c_str(), wideTo->c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      },
      &*wideTo, onReadOnly::clear, wait);
  if (code != 0) return fileError(op, to, code);
  return {};
}

}  // namespace

error renameReplace(const std::string& from, const std::string& to) {
  return renameReplacing(from, to, true);
}

error renameReplaceNow(const std::string& from, const std::string& to) {
  return renameReplacing(from, to, false);
}

error syncDirectory(const std::string& /*path*/) {
  // Nothing to flush: MoveFileExW's MOVEFILE_WRITE_THROUGH already made each rename durable.
  return {};
}

bool sameFile(const std::string& a, const std::string& b) {
  const auto identity = [](const std::string& path) -> std::optional<std::array<DWORD, 3>> {
    // The entry itself (a link is not followed), whatever its type; attributes access only.
    result<HANDLE> h = openHandle("stat", path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (!h) return std::nullopt;
    ownedHandle file(*h);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
    return std::array<DWORD, 3>{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  };
  const auto ia = identity(a);
  const auto ib = identity(b);
  return ia && ib && *ia == *ib;
}

error touchFile(const std::string& path) {
  result<HANDLE> h = openHandle("chtimes", path, FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!h) return h.error();
  ownedHandle file(*h);
  if (error e = requireRegular(file.get(), "chtimes", path)) return e;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  if (!SetFileTime(file.get(), nullptr, &now, &now)) {
    return fileError("chtimes", path, GetLastError());
  }
  return {};
}

result<exclusiveFile> exclusiveFile::openAtEnd(const std::string& path, unsigned /*mode*/) {
  // Write access in full, which flushing needs; every write then goes to the end set here.
  result<HANDLE> h = openHandle("open", path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!h) return fail(h.error());
  scopedFile file(*h);
  if (error e = requireRegular(file.get(), "open", path)) return fail(e);
  LARGE_INTEGER end{};
  if (!SetFilePointerEx(file.get(), LARGE_INTEGER{}, &end, FILE_END)) {
    return fail(fileError("seek", path, GetLastError()));
  }
  return exclusiveFile(path, std::move(file), static_cast<int64_t>(end.QuadPart));
}

error exclusiveFile::write(std::string_view data) { return writeAll(handle_.get(), data, path_); }

error exclusiveFile::sync() {
  if (!FlushFileBuffers(handle_.get())) return fileError("sync", path_, GetLastError());
  return {};
}

error exclusiveFile::close() {
  if (!handle_.valid()) return {};
  if (!CloseHandle(handle_.release())) return fileError("close", path_, GetLastError());
  return {};
}

}  // namespace ostrune
