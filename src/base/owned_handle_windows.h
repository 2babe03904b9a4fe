// A Win32 kernel object handle with one owner. For *_windows.cpp files. Both the null handle and
// INVALID_HANDLE_VALUE hold nothing, as calls return one or the other on failure.
#pragma once

#include <windows.h>

#include "base/scoped_handle.h"

namespace ostrune {

struct handleTraits {
  using value = HANDLE;
  static HANDLE none() { return nullptr; }
  static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { CloseHandle(h); }
};
using ownedHandle = scopedHandle<handleTraits>;

}  // namespace ostrune
