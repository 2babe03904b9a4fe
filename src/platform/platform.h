// What differs between Windows and the Linux stand-in: the executable's path, link resolution, the
// process id, process liveness and the single-instance writer lock. platform_windows.cpp is the
// real Win32 code; platform_posix.cpp has the same observable behaviour on Linux.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrune {

// The full path of the running executable, asked of the system (never argv[0]).
result<std::string> executablePath();

// Resolves symbolic links (and junctions on Windows) in an absolute path; on Windows every element
// also takes the letter case it has on disk. Fails when the path does not exist.
result<std::string> resolveLinks(const std::string& path);

int64_t currentProcessId();

// True while the process with that id runs; false once it has ended (a zombie has ended), when no
// such process exists, or when it cannot be opened.
bool processAlive(int64_t pid);

// The lock key of a game directory: links resolved (the path as given when that fails), cleaned,
// lower-cased, SHA-1 of the UTF-8; the first 8 bytes as 16 lower-case hex digits.
std::string lockKeyFor(const std::string& gameDir);
// The key of a text that is already resolved and cleaned.
std::string lockKeyOfText(std::string_view resolvedDir);

// One of three outcomes: obtained (release set, busy false, no error), busy (release does
// nothing, busy true), failed (err set). The holder calls release once when it is done.
struct singleInstance {
  std::function<void()> release = [] {};
  bool busy = false;
  error err;
};
singleInstance acquireSingleInstance(const std::string& gameDir);

}  // namespace ostrune
