// A read-only text whose copies share its bytes and keep them alive. The record reader makes one a
// view of the JSON text it reads, kept alive by that text's owner, wherever the string stands there
// as is (no escape, valid UTF-8): a manifest of thousands of entries then costs no allocation per
// text, which matters most where the allocator is slow (Wine). Any other value has bytes of its
// own. To change one, assign it a new value. A record may instead keep the text's owner once for
// all its texts (jsonRecord::textsKeptBy): those are then views without an owner of their own.
#pragma once

#include <compare>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace ostrune {

class sharedText {
 public:
  sharedText() = default;
  sharedText(std::string value) {
    if (value.empty()) return;
    auto own = std::make_shared<const std::string>(std::move(value));
    view_ = *own;
    owner_ = std::move(own);
  }
  sharedText(const char* value) : sharedText(std::string(value)) {}
  explicit sharedText(std::string_view value) : sharedText(std::string(value)) {}

  // `value`, which lies in bytes that `owner` keeps alive. Without an owner those bytes must
  // outlive this text and all its copies.
  static sharedText within(std::string_view value, std::shared_ptr<const void> owner) {
    sharedText t;
    t.view_ = value;
    t.owner_ = std::move(owner);
    return t;
  }

  std::string_view view() const { return view_; }
  operator std::string_view() const { return view_; }
  // A copy, so that a text passes wherever a std::string is taken.
  operator std::string() const { return std::string(view_); }
  std::string str() const { return std::string(view_); }

  const char* data() const { return view_.data(); }
  size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  auto begin() const { return view_.begin(); }
  auto end() const { return view_.end(); }
  char operator[](size_t i) const { return view_[i]; }
  std::string substr(size_t pos, size_t n = std::string_view::npos) const {
    return std::string(view_.substr(pos, n));
  }
  bool starts_with(std::string_view s) const { return view_.starts_with(s); }
  bool ends_with(std::string_view s) const { return view_.ends_with(s); }

  friend bool operator==(const sharedText& a, std::string_view b) { return a.view_ == b; }
  friend std::strong_ordering operator<=>(const sharedText& a, std::string_view b) {
    return a.view_ <=> b;
  }
  friend std::string operator+(std::string a, const sharedText& b) { return a.append(b.view_); }
  friend std::string operator+(const sharedText& a, std::string_view b) {
    return std::string(a.view_).append(b);
  }
  friend std::ostream& operator<<(std::ostream& out, const sharedText& t);

 private:
  std::string_view view_;
  std::shared_ptr<const void> owner_;  // empty for the empty text and for unowned views
};

}  // namespace ostrune

template <>
struct fmt::formatter<ostrune::sharedText> : fmt::formatter<std::string_view> {
  auto format(const ostrune::sharedText& t, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(t.view(), ctx);
  }
};
