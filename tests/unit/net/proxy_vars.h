// Sets the six proxy variables for one test and puts the old values back afterwards.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace ostrune::testing {

class proxyVars {
 public:
  // Each variable gets its value from `set`; the ones not named there are unset.
  explicit proxyVars(const std::map<std::string, std::string>& set) {
    for (const char* name :
         {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      assign(name, set.contains(name) ? std::optional(set.at(name)) : std::nullopt);
    }
  }
  proxyVars(const proxyVars&) = delete;
  proxyVars& operator=(const proxyVars&) = delete;
  ~proxyVars() {
    for (const auto& [name, value] : saved_) assign(name, value);
  }

 private:
  static void assign(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace ostrune::testing
