#include "signed/envelope_writer.h"

#include <fmt/format.h>

#include "signed/base64.h"

namespace ostrune {
namespace {

// `text` as a JSON string: the quote, the backslash and the control characters escaped, every
// other byte as it is.
void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

signedEnvelope envelopeOf(std::string_view keyID, std::string_view payload,
                          std::string_view signature) {
  signedEnvelope e;
  e.Algorithm = std::string(manifestRules::kAlgorithm);
  e.KeyID = std::string(keyID);
  e.Payload = encodeBase64(payload);
  e.Signature = encodeBase64(signature);
  return e;
}

std::string envelopeJSON(const signedEnvelope& envelope) {
  // The members in the reader's order, under the reader's keys; every one is a text.
  signedEnvelope copy = envelope;
  std::string out = "{";
  for (const jsonShape::field& f : envelopeFields().shape().fields) {
    if (out.size() > 1) out += ',';
    appendQuoted(out, f.key);
    out += ':';
    appendQuoted(out, *static_cast<const std::string*>(f.member(&copy)));
  }
  out += '}';
  return out;
}

}  // namespace ostrune
