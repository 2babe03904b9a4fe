#include "net/http_client.h"

#include <fmt/format.h>

#include "net/http_errors.h"
#include "net/http_response_impl.h"

namespace ostrune {
namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string encodeRequestPath(std::string_view target) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(target.size());
  bool inQuery = false;
  for (size_t i = 0; i < target.size(); ++i) {
    const char c = target[i];
    if (c == '#') break;  // a fragment is never sent
    if (c == '?' && !inQuery) {
      inQuery = true;
      out += c;
      continue;
    }
    const bool keep =
        isUnreserved(c) || c == '/' ||
        (c == '%' && i + 2 < target.size() && isHex(target[i + 1]) && isHex(target[i + 2])) ||
        // The query keeps its own separators: its meaning lies in them.
        (inQuery && std::string_view("!$&'()*+,;=:@?").contains(c));
    if (keep) {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  }
  return out;
}

std::string withEncodedPath(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  const size_t end = url.find_first_of("/?#", sep + 3);
  if (end == std::string_view::npos) return std::string(url);
  std::string target = encodeRequestPath(url.substr(end));
  if (target.empty() || target.front() != '/') target.insert(0, "/");
  return std::string(url.substr(0, end)) + target;
}

result<size_t> httpResponse::impl::read(char* buf, size_t n) {
  if (failed_) return fail(failed_);
  result<size_t> got = decoder_ ? decoder_->read(buf, n) : readWire(buf, n, false);
  if (!got) {
    failed_ = got.error();
    readFailed();
  } else if (*got > 0) {
    wireBytesWithoutData_ = 0;
  }
  return got;
}

result<size_t> httpResponse::impl::readWire(char* buf, size_t n, bool decoding) {
  result<size_t> got = readRaw(buf, n);
  if (!got) return got;
  const auto k = static_cast<int64_t>(*got);
  wireBytes_ += k;
  if (maxWireBytes_ > 0 && wireBytes_ > maxWireBytes_) {
    return fail(
        requestError(url_, fmt::format("body larger than {} bytes as sent", maxWireBytes_)));
  }
  if (decoding) wireBytesWithoutData_ += k;
  if (maxWireBytesWithoutData_ > 0 && wireBytesWithoutData_ > maxWireBytesWithoutData_) {
    return fail(requestError(url_, fmt::format("more than {} bytes of body decoded to nothing",
                                               maxWireBytesWithoutData_)));
  }
  return got;
}

error httpResponse::impl::decodeBody() {
  auto decoder = takeBodyDecoder(
      headers, [this](char* buf, size_t n) { return readWire(buf, n, true); }, "GET " + url_);
  if (!decoder) return decoder.error();
  decoder_ = std::move(*decoder);
  return {};
}

httpResponse::httpResponse(std::unique_ptr<impl> p) : p_(std::move(p)) {}
httpResponse::httpResponse(httpResponse&&) noexcept = default;
httpResponse& httpResponse::operator=(httpResponse&&) noexcept = default;
httpResponse::~httpResponse() = default;

int64_t httpResponse::status() const { return p_->status; }

std::string httpResponse::header(std::string_view name) const {
  return headerValue(p_->headers, name);
}

result<size_t> httpResponse::read(char* buf, size_t n) { return p_->read(buf, n); }

httpClient::httpClient() : httpClient(options{}) {}

httpClient httpClient::withTimeout(std::chrono::nanoseconds timeout) const {
  httpClient copy = *this;
  copy.timeout_ = timeout;
  copy.stallOnly_ = false;
  return copy;
}

httpClient httpClient::withStallTimeout(std::chrono::nanoseconds timeout) const {
  httpClient copy = *this;
  copy.timeout_ = timeout;
  copy.stallOnly_ = true;
  return copy;
}

}  // namespace ostrune
