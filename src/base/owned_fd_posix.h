// A POSIX file descriptor with one owner. For *_posix.cpp files.
#pragma once

#include <unistd.h>

#include "base/scoped_handle.h"

namespace ostrune {

struct fdTraits {
  using value = int;
  static int none() { return -1; }
  static bool valid(int fd) { return fd >= 0; }
  static void close(int fd) { ::close(fd); }
};
using ownedFd = scopedHandle<fdTraits>;

}  // namespace ostrune
