#include "signed/envelope_writer.h"

#include <fmt/format.h>

#include "base/base64.h"

namespace ostrune {
namespace {

// `text` as a JSON string: the quote, the backslash and the control characters escaped, every
// other byte as it is.
void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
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

// Writes the record at `record`, which is `depth` levels deep; its first line is already begun.
// An empty object or list stays on its line.
void appendRecord(std::string& out, const void* record, const jsonShape& shape, size_t depth);

void appendValue(std::string& out, const jsonShape::field& f, const void* record, size_t depth) {
  const void* member = f.member(record);
  switch (f.type) {
    case jsonShape::kind::text:
      appendQuoted(out, *static_cast<const std::string*>(member));
      break;
    case jsonShape::kind::textView:
      appendQuoted(out, *static_cast<const sharedText*>(member));
      break;
    case jsonShape::kind::integer:
      out += fmt::format("{}", *static_cast<const int64_t*>(member));
      break;
    case jsonShape::kind::list: {
      const size_t n = f.count(member);
      if (n == 0) {
        out += "[]";
        break;
      }
      const std::string indent(2 * (depth + 1), ' ');
      out += "[\n";
      for (size_t i = 0; i < n; ++i) {
        out += indent;
        appendRecord(out, f.at(member, i), *f.element, depth + 1);
        out += i + 1 < n ? ",\n" : "\n";
      }
      out.append(2 * depth, ' ');
      out += ']';
      break;
    }
  }
}

void appendRecord(std::string& out, const void* record, const jsonShape& shape, size_t depth) {
  if (shape.fields.empty()) {
    out += "{}";
    return;
  }
  const std::string indent(2 * (depth + 1), ' ');
  out += "{\n";
  for (size_t i = 0; i < shape.fields.size(); ++i) {
    const jsonShape::field& f = shape.fields[i];
    out += indent;
    appendQuoted(out, f.key);
    out += ": ";
    appendValue(out, f, record, depth + 1);
    out += i + 1 < shape.fields.size() ? ",\n" : "\n";
  }
  out.append(2 * depth, ' ');
  out += '}';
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
  std::string out = "{";
  for (const jsonShape::field& f : envelopeFields().shape().fields) {
    if (out.size() > 1) out += ',';
    appendQuoted(out, f.key);
    out += ':';
    appendQuoted(out, *static_cast<const std::string*>(f.member(&envelope)));
  }
  out += '}';
  return out;
}

std::string manifestJSON(const manifest& m) {
  std::string out;
  appendRecord(out, &m, manifestFields().shape(), 0);
  out += '\n';
  return out;
}

}  // namespace ostrune
