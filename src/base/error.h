// Error values. An empty `error` means success; a set one carries a short message, an optional
// inner error (kept when a caller wraps with context) and a kind that callers branch on.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace ostrune {

// What a caller may need to recognise, chosen by what it does next. Each kind is one object, known
// by its address: the kinds below are for every module; a module whose errors need one of their
// own declares it beside them (the event stream's line reader does).
class errorKind {
 public:
  explicit constexpr errorKind(std::string_view name) : name_(name) {}
  errorKind(const errorKind&) = delete;
  errorKind& operator=(const errorKind&) = delete;
  bool operator==(const errorKind& o) const { return this == &o; }
  std::string_view name() const { return name_; }

  static const errorKind plain;       // nothing to recognise
  static const errorKind notExist;    // a file or directory does not exist
  static const errorKind cancelled;   // the caller's cancellation signal fired
  static const errorKind timeout;     // a per-request time-out ran out
  static const errorKind httpStatus;  // an HTTP answer with a status other than the expected one

 private:
  std::string_view name_;
};
inline const errorKind errorKind::plain{"plain"};
inline const errorKind errorKind::notExist{"not exist"};
inline const errorKind errorKind::cancelled{"cancelled"};
inline const errorKind errorKind::timeout{"timeout"};
inline const errorKind errorKind::httpStatus{"HTTP status"};

class [[nodiscard]] error {
 public:
  error() = default;

  static error make(std::string message, const errorKind& kind = errorKind::plain);
  // An error whose message is `message` and that keeps `inner` recognisable (Go's "%w").
  static error wrap(std::string message, error inner);
  // The event stream's refusal: kind httpStatus with the status code and the Retry-After wait.
  static error httpStatus(std::string message, int64_t statusCode,
                          std::chrono::nanoseconds retryAfter);
  // An operating-system error: `message` is the system's own text for the code.
  static error system(std::string message, int code, bool notExist);

  // True when this is no error. `if (e)` reads "if it failed"; prefer `!e.ok()` where that is
  // clearer.
  bool ok() const { return rep_ == nullptr; }
  explicit operator bool() const { return rep_ != nullptr; }

  // The full message; empty for no error.
  const std::string& message() const;
  const errorKind& kind() const;
  // True when this error or any error it wraps has kind `k`.
  bool is(const errorKind& k) const;
  // The outermost error of kind `k` in the chain, or nullptr.
  const error* find(const errorKind& k) const;
  // The wrapped error, or nullptr.
  const error* inner() const;

  int64_t statusCode() const;
  std::chrono::nanoseconds retryAfter() const;
  int systemCode() const;

 private:
  struct rep;
  std::shared_ptr<const rep> rep_;
};

template <class T>
using result = std::expected<T, error>;

inline std::unexpected<error> fail(error e) { return std::unexpected<error>(std::move(e)); }
inline std::unexpected<error> fail(std::string message) {
  return std::unexpected<error>(error::make(std::move(message)));
}

// What the exception being handled says: its what(), or "unknown" for one that is not a
// std::exception. Only inside a catch block (the text lives as long as the exception); it
// allocates nothing, so it serves where memory may be what ran out.
const char* currentFaultText() noexcept;

}  // namespace ostrune

template <>
struct fmt::formatter<ostrune::error> : fmt::formatter<std::string_view> {
  auto format(const ostrune::error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
