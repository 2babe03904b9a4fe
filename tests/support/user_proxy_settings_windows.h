// The current user's proxy settings as Internet Options keep them, set for one test.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace ostrune::testing {

// Internet Options' record of the current user's settings, as WinHTTP reads it; the old record is
// put back afterwards.
class userProxySettings {
 public:
  static constexpr DWORD direct = 1, manual = 2, script = 4, detect = 8;

  userProxySettings(DWORD flags, const std::string& proxy, const std::string& bypass,
                    const std::string& scriptUrl) {
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                              &key_, nullptr),
              ERROR_SUCCESS);
    DWORD size = 0;
    if (RegQueryValueExW(key_, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      old_.emplace(size, '\0');
      RegQueryValueExW(key_, kValue, nullptr, nullptr, reinterpret_cast<BYTE*>(old_->data()),
                       &size);
    }
    std::string blob;
    const auto word = [&](DWORD v) { blob.append(reinterpret_cast<const char*>(&v), sizeof v); };
    const auto text = [&](const std::string& s) {
      word(static_cast<DWORD>(s.size()));
      blob += s;
    };
    word(0x46);  // the record's version
    word(1);     // its change counter
    word(flags);
    text(proxy);
    text(bypass);
    text(scriptUrl);
    blob.append(32, '\0');  // the fields after the script's address, unused here
    write(blob);
  }
  userProxySettings(const userProxySettings&) = delete;
  userProxySettings& operator=(const userProxySettings&) = delete;
  ~userProxySettings() {
    if (old_) {
      write(*old_);
    } else {
      RegDeleteValueW(key_, kValue);
    }
    RegCloseKey(key_);
  }

 private:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  static constexpr const wchar_t* kValue = L"DefaultConnectionSettings";

  void write(const std::string& blob) {
    EXPECT_EQ(
        RegSetValueExW(key_, kValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                       static_cast<DWORD>(blob.size())),
        ERROR_SUCCESS);
  }

  HKEY key_ = nullptr;
  std::optional<std::string> old_;
};

}  // namespace ostrune::testing
