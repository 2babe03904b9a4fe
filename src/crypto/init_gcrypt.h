// libgcrypt wants one initialisation per process before its first use; every file that calls
// libgcrypt calls this first. Only for the libgcrypt files (hence the suffix): crypto.h is the
// module's interface.
#pragma once

#include <gcrypt.h>

namespace ostrune {

inline void initGcrypt() {
  static const bool done = [] {
    gcry_check_version(nullptr);
    // Only public data is hashed and verified: no secure memory pool is needed.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)done;
}

}  // namespace ostrune
