#include "base/error.h"

#include <exception>

namespace ostrune {

struct error::rep {
  std::string message;
  const errorKind* kind = &errorKind::plain;
  error inner;
  int64_t statusCode = 0;
  std::chrono::nanoseconds retryAfter{0};
  int systemCode = 0;
};

error error::make(std::string message, const errorKind& kind) {
  error e;
  auto r = std::make_shared<rep>();
  r->message = std::move(message);
  r->kind = &kind;
  e.rep_ = std::move(r);
  return e;
}

error error::wrap(std::string message, error inner) {
  error e;
  auto r = std::make_shared<rep>();
  r->message = std::move(message);
  r->inner = std::move(inner);
  e.rep_ = std::move(r);
  return e;
}

error error::httpStatus(std::string message, int64_t statusCode,
                        std::chrono::nanoseconds retryAfter) {
  error e;
  auto r = std::make_shared<rep>();
  r->message = std::move(message);
  r->kind = &errorKind::httpStatus;
  r->statusCode = statusCode;
  r->retryAfter = retryAfter;
  e.rep_ = std::move(r);
  return e;
}

error error::system(std::string message, int code, bool notExist) {
  error e;
  auto r = std::make_shared<rep>();
  r->message = std::move(message);
  r->kind = notExist ? &errorKind::notExist : &errorKind::plain;
  r->systemCode = code;
  e.rep_ = std::move(r);
  return e;
}

const std::string& error::message() const {
  static const std::string empty;
  return rep_ ? rep_->message : empty;
}

const errorKind& error::kind() const { return rep_ ? *rep_->kind : errorKind::plain; }

const error* error::find(const errorKind& k) const {
  for (const error* e = this; e && e->rep_; e = e->inner()) {
    if (e->rep_->kind == &k) return e;
  }
  return nullptr;
}

bool error::is(const errorKind& k) const { return find(k) != nullptr; }

const error* error::inner() const { return rep_ && rep_->inner ? &rep_->inner : nullptr; }

int64_t error::statusCode() const { return rep_ ? rep_->statusCode : 0; }
std::chrono::nanoseconds error::retryAfter() const {
  return rep_ ? rep_->retryAfter : std::chrono::nanoseconds{0};
}
int error::systemCode() const { return rep_ ? rep_->systemCode : 0; }

const char* currentFaultText() noexcept {
  try {
    throw;
  } catch (const std::exception& fault) {
    return fault.what();
  } catch (...) {
    return "unknown";
  }
}

}  // namespace ostrune
