// One scratch file per fuzzing process, for targets whose code under test reads a file: it lies in
// a private directory (in memory where /dev/shm exists), and directory and file go at exit.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace ostrune::fuzzing {

class scratchFile {
 public:
  explicit scratchFile(std::string_view name) {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : P_tmpdir;
    std::string pattern = std::string(base) + "/ostrune-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) __builtin_trap();
    dir_ = pattern;
    path_ = dir_ + "/" + std::string(name);
  }
  ~scratchFile() {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  scratchFile(const scratchFile&) = delete;
  scratchFile& operator=(const scratchFile&) = delete;

  const std::string& dir() const { return dir_; }
  const std::string& path() const { return path_; }

  // Replaces the file's content with `bytes`.
  void write(std::string_view bytes) const {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f) __builtin_trap();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
      __builtin_trap();
    }
    if (std::fclose(f) != 0) __builtin_trap();
  }

 private:
  std::string dir_;
  std::string path_;
};

}  // namespace ostrune::fuzzing
