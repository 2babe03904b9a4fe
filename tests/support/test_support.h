// Helpers shared by the tests: temporary directories, the reference vectors, small files.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrune::testing {

// A fresh directory under the system's temporary directory, removed with its contents at the end.
class tempDir {
 public:
  tempDir();
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;
  ~tempDir();
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

// The parsed reference vector file `name` (for example "durations.json").
nlohmann::json conformance(std::string_view name);
// The exact bytes of member `key` of a vector case: `key`_b64 when present, else `key`.
std::string caseBytes(const nlohmann::json& c, const std::string& key);

// Test data decoded by OpenSSL rather than by the updater's decodeBase64, whose own tests take
// their inputs through caseBytes; throws on text that is not Base64.
std::string base64Decode(std::string_view text);

void writeFile(const std::string& path, std::string_view content);
std::string readFile(const std::string& path);

}  // namespace ostrune::testing
