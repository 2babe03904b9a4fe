// What both HTTP clients' answers share behind httpResponse: the status and headers, the body's
// content decoding, the request's bounds on the bytes off the wire and the failure that ends every
// further read. A client adds only its transport: readRaw, the body as it comes off the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "net/content_decoding.h"
#include "net/http_client.h"
#include "net/http_headers.h"

namespace ostrune {

class httpResponse::impl {
 public:
  impl(const impl&) = delete;
  impl& operator=(const impl&) = delete;
  virtual ~impl() = default;

  // The decoded body; once a read has failed, every further one returns that error.
  result<size_t> read(char* buf, size_t n);

  int64_t status = 0;
  headerList headers;

 protected:
  explicit impl(const httpRequest& req)
      : url_(req.url),
        maxWireBytes_(req.maxWireBytes),
        maxWireBytesWithoutData_(req.maxWireBytesWithoutData) {}

  // Sets up the decoding of the body from the final answer's headers; call once they are in.
  error decodeBody();
  // Up to `n` bytes of the body as sent; 0 at its end.
  virtual result<size_t> readRaw(char* buf, size_t n) = 0;
  // Called once, when a read has failed: the transport may let go of the request at once.
  virtual void readFailed() {}

  const std::string url_;  // as the caller gave it; every error names it

 private:
  // readRaw, counted against the request's bounds. `decoding`: the bytes feed the decoder, and
  // count towards the bound on bytes without data until a decoded byte comes out.
  result<size_t> readWire(char* buf, size_t n, bool decoding);

  const int64_t maxWireBytes_;
  const int64_t maxWireBytesWithoutData_;
  int64_t wireBytes_ = 0;
  int64_t wireBytesWithoutData_ = 0;
  std::optional<contentDecoder> decoder_;  // set when the body comes gzip encoded
  error failed_;
};

}  // namespace ostrune
