#include <array>
#include <cstdlib>
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/ed25519_gcrypt.h"
#include "crypto/init_gcrypt.h"

namespace ostrune {
namespace {

error parseError(std::string_view reason) {
  return error::make(fmt::format("x509: cannot parse public key: {}", reason));
}

// One DER element: its tag byte and contents. Only the definite, shortest length forms are DER.
struct derElement {
  unsigned char tag = 0;
  std::string_view contents;
};

result<derElement> readElement(std::string_view& in) {
  if (in.size() < 2) return fail(parseError("header too long"));
  derElement element{static_cast<unsigned char>(in[0]), {}};
  // Multi-byte tags never occur in a SubjectPublicKeyInfo.
  if ((element.tag & 0x1F) == 0x1F) return fail(parseError("wrong tag"));
  size_t pos = 2;
  size_t length = static_cast<unsigned char>(in[1]);
  if (length == 0x80) return fail(parseError("indefinite length is not DER"));
  if (length > 0x80) {
    const size_t octets = length - 0x80;
    if (octets > 4) return fail(parseError("too long"));
    if (in.size() < pos + octets) return fail(parseError("header too long"));
    length = 0;
    for (size_t i = 0; i < octets; ++i)
      length = (length << 8) | static_cast<unsigned char>(in[pos++]);
    const bool shortest = in[2] != 0 && (octets > 1 || length >= 0x80);
    if (!shortest) return fail(parseError("length is not in its shortest form"));
  }
  if (in.size() - pos < length) return fail(parseError("too long"));
  element.contents = in.substr(pos, length);
  in.remove_prefix(pos + length);
  return element;
}

result<std::string_view> readTagged(std::string_view& in, unsigned char tag) {
  result<derElement> element = readElement(in);
  if (!element) return fail(element.error());
  if (element->tag != tag) return fail(parseError("wrong tag"));
  return element->contents;
}

enum class keyKind { ed25519, fixedLength, other };

struct algorithm {
  std::string_view oid;  // the OID's content octets
  keyKind kind;
  size_t keyBytes;  // for fixedLength and ed25519
};

using namespace std::string_view_literals;
// The key types OpenSSL reads: these parse (and are then not Ed25519); any other is unsupported.
constexpr algorithm kAlgorithms[] = {
    {"\x2b\x65\x70"sv, keyKind::ed25519, 32},
    {"\x2b\x65\x6e"sv, keyKind::fixedLength, 32},                   // X25519
    {"\x2b\x65\x6f"sv, keyKind::fixedLength, 56},                   // X448
    {"\x2b\x65\x71"sv, keyKind::fixedLength, 57},                   // Ed448
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01"sv, keyKind::other, 0},  // RSA
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0a"sv, keyKind::other, 0},  // RSA-PSS
    {"\x2a\x86\x48\xce\x3d\x02\x01"sv, keyKind::other, 0},          // EC
    {"\x2a\x86\x48\xce\x38\x04\x01"sv, keyKind::other, 0},          // DSA
    {"\x2a\x86\x48\x86\xf7\x0d\x01\x03\x01"sv, keyKind::other, 0},  // DH
    {"\x2a\x86\x48\xce\x3e\x02\x01"sv, keyKind::other, 0},          // X9.42 DH
};

}  // namespace

sha1Bytes sha1Digest(std::string_view data) {
  initGcrypt();
  sha1Bytes digest{};
  gcry_md_hash_buffer(GCRY_MD_SHA1, digest.data(), data.data(), data.size());
  return digest;
}

struct sha256Stream::state {
  gcry_md_hd_t md = nullptr;
  ~state() { gcry_md_close(md); }
};

struct publicKey::state {
  bool ed25519 = false;
  std::array<unsigned char, 32> key{};
};

sha256Stream::sha256Stream() : state_(std::make_unique<state>()) {
  initGcrypt();
  // Opening a plain digest fails only for an unknown algorithm or without memory.
  if (gcry_md_open(&state_->md, GCRY_MD_SHA256, 0) != 0) std::abort();
}

sha256Stream::~sha256Stream() = default;
sha256Stream::sha256Stream(sha256Stream&&) noexcept = default;
sha256Stream& sha256Stream::operator=(sha256Stream&&) noexcept = default;

void sha256Stream::update(std::string_view data) {
  gcry_md_write(state_->md, data.data(), data.size());
}

std::string sha256Stream::hexDigest() {
  return hexOfDigest(gcry_md_read(state_->md, GCRY_MD_SHA256), 32);
}

// The same keys as OpenSSL's d2i_PUBKEY, in DER only (OpenSSL also reads BER forms of them).
result<publicKey> parsePublicKey(std::string_view der) {
  std::string_view in = der;
  result<std::string_view> spki = readTagged(in, 0x30);
  if (!spki) return fail(spki.error());
  result<std::string_view> algorithmID = readTagged(*spki, 0x30);
  if (!algorithmID) return fail(algorithmID.error());
  result<std::string_view> bits = readTagged(*spki, 0x03);
  if (!bits) return fail(bits.error());
  if (!spki->empty()) return fail(parseError("wrong tag"));
  result<std::string_view> oid = readTagged(*algorithmID, 0x06);
  if (!oid) return fail(oid.error());
  const bool hasParameters = !algorithmID->empty();
  if (hasParameters) {
    result<derElement> parameters = readElement(*algorithmID);
    if (!parameters) return fail(parameters.error());
    if (!algorithmID->empty()) return fail(parseError("wrong tag"));
  }
  if (bits->empty() || (*bits)[0] != 0) return fail(parseError("invalid bit string"));
  const std::string_view keyBytes = bits->substr(1);

  const algorithm* found = nullptr;
  for (const algorithm& a : kAlgorithms) {
    if (a.oid == *oid) found = &a;
  }
  if (!found) return fail(parseError("unsupported algorithm"));
  if (found->kind != keyKind::other && (hasParameters || keyBytes.size() != found->keyBytes)) {
    return fail(parseError("decode error"));
  }
  if (!in.empty()) return fail("x509: trailing data after the public key");

  auto key = std::make_shared<publicKey::state>();
  key->ed25519 = found->kind == keyKind::ed25519;
  if (key->ed25519) std::memcpy(key->key.data(), keyBytes.data(), key->key.size());
  return publicKey(std::move(key));
}

bool publicKey::isEd25519() const { return state_->ed25519; }

bool publicKey::verifyEd25519(std::string_view message, std::string_view signature) const {
  return signature.size() == 64 &&
         ed25519Verify(state_->key, message,
                       reinterpret_cast<const unsigned char*>(signature.data()));
}

}  // namespace ostrune
