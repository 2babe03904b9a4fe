#include <gcrypt.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <stdexcept>

#include "crypto/init_gcrypt.h"
#include "signed/base64.h"
#include "support/test_keys.h"
#include "support/test_support.h"

namespace ostrune::testing {
namespace {

using sexp = std::unique_ptr<gcry_sexp, decltype(&gcry_sexp_release)>;

sexp owned(gcry_sexp_t s) { return sexp(s, gcry_sexp_release); }

void check(gcry_error_t err, std::string_view what) {
  if (err) throw std::runtime_error(std::string(what) + ": " + gcry_strerror(err));
}

// The bytes of the value of token `name` inside `s`.
std::string tokenBytes(gcry_sexp_t s, const char* name) {
  const sexp token = owned(gcry_sexp_find_token(s, name, 0));
  if (!token) throw std::runtime_error(std::string("no ") + name + " in a libgcrypt answer");
  size_t n = 0;
  const char* data = gcry_sexp_nth_data(token.get(), 1, &n);
  return std::string(data, n);
}

// Public keys of other types, made once with OpenSSL: this target has no generator for their DER
// form, and a public key is no secret.
constexpr const char* kRSAPublicDER =
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA3cV3O1Bt/TeB2C/hnRoEgJljI2TvPqdB8tb7mUSa1IvFvIsE"
    "4mfta/Hhsird1Y82/TM4GghPQlGn1zumWXf9BCCJ7ovno+X2nJQECXfH6PFwOf0KJjDCN9S3Zx9Qg+uS9YbkSvdZQ9AC"
    "+DQIeY9R3uS7Kz/9k0UrTIMXfC8hDn7aBDToImyt6ibmCsim2CQOo9pQ9lMYjy3FCGSOWWzZhPenppISHxtPNr2dhVOR"
    "q/mt33Gr4SiusBH8Rz/Hazipf8WIcbm1wvP9KglfK9miaF+2JHqaOOPR//9VYjo0LPXNGhBF/vTgPzgbaTeI3/O+4n71"
    "Q9/ZG1h/JNkK12HgMwIDAQAB";
constexpr const char* kECPublicDER =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEw8FR3X9gkF841EJwpZc9eWaOm/bFZsmIYdq7mYNv7uOyGvhY328grVI5"
    "jAiVOMF7YxU3P3clN7Tm2i08V5ALHw==";

using mpiPtr = std::unique_ptr<gcry_mpi, decltype(&gcry_mpi_release)>;

std::string sha512Of(std::initializer_list<std::string_view> parts) {
  gcry_md_hd_t md = nullptr;
  check(gcry_md_open(&md, GCRY_MD_SHA512, 0), "SHA-512");
  for (std::string_view p : parts) gcry_md_write(md, p.data(), p.size());
  std::string out(reinterpret_cast<const char*>(gcry_md_read(md, GCRY_MD_SHA512)), 64);
  gcry_md_close(md);
  return out;
}

mpiPtr littleEndian(std::string bytes) {
  std::reverse(bytes.begin(), bytes.end());
  gcry_mpi_t m = nullptr;
  check(gcry_mpi_scan(&m, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr), "number");
  return mpiPtr(m, gcry_mpi_release);
}

std::string littleEndian32(gcry_mpi_t m) {
  unsigned char buf[32] = {};
  size_t n = 0;
  check(gcry_mpi_print(GCRYMPI_FMT_USG, buf, sizeof buf, &n, m), "number");
  std::string out(32 - n, '\0');
  out.append(reinterpret_cast<const char*>(buf), n);
  std::reverse(out.begin(), out.end());
  return out;
}

mpiPtr reduced(mpiPtr m, gcry_mpi_t modulus) {
  gcry_mpi_mod(m.get(), m.get(), modulus);
  return m;
}

// Edwards25519 with its base point and group order.
struct curveContext {
  gcry_ctx_t ctx = nullptr;
  mpiPtr order{nullptr, gcry_mpi_release};
  curveContext() {
    check(gcry_mpi_ec_new(&ctx, nullptr, "Ed25519"), "curve");
    order.reset(gcry_mpi_ec_get_mpi("n", ctx, 1));
  }
  ~curveContext() { gcry_ctx_release(ctx); }
  // The 32-byte encoding of [scalar]B: y little-endian, the sign of x in the top bit.
  std::string encodeMultiple(gcry_mpi_t scalar) const {
    gcry_mpi_point_t base = gcry_mpi_ec_get_point("g", ctx, 1);
    gcry_mpi_point_t p = gcry_mpi_point_new(0);
    gcry_mpi_ec_mul(p, scalar, base, ctx);
    mpiPtr x(gcry_mpi_new(0), gcry_mpi_release);
    mpiPtr y(gcry_mpi_new(0), gcry_mpi_release);
    gcry_mpi_ec_get_affine(x.get(), y.get(), p, ctx);
    gcry_mpi_point_release(p);
    gcry_mpi_point_release(base);
    std::string out = littleEndian32(y.get());
    if (gcry_mpi_test_bit(x.get(), 0)) out[31] = static_cast<char>(out[31] | 0x80);
    return out;
  }
};

}  // namespace

struct signingKey::state {
  sexp secret = owned(nullptr);
};

signingKey::signingKey(std::shared_ptr<const state> key) : key_(std::move(key)) {
  std::string q = tokenBytes(key_->secret.get(), "q");
  if (q.size() == 33 && q[0] == 0x40) q.erase(0, 1);  // the "compressed" prefix
  if (q.size() != 32) throw std::runtime_error("unexpected Ed25519 public key size");
  // The 12-byte DER SubjectPublicKeyInfo header of Ed25519, then the key.
  publicDER_ = std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) + q;
}

signingKey signingKey::generate() {
  initGcrypt();
  gcry_sexp_t params = nullptr;
  check(gcry_sexp_build(&params, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))"),
        "key parameters");
  const sexp keepParams = owned(params);
  gcry_sexp_t pair = nullptr;
  check(gcry_pk_genkey(&pair, params), "generate an Ed25519 key");
  const sexp keepPair = owned(pair);
  auto key = std::make_shared<state>();
  key->secret = owned(gcry_sexp_find_token(pair, "private-key", 0));
  if (!key->secret) throw std::runtime_error("no private key in libgcrypt's answer");
  return signingKey(std::move(key));
}

std::string signingKey::publicBase64() const { return encodeBase64(publicDER()); }

std::string signingKey::keyID() const { return sha256Hex(publicDER()); }

// RFC 8032 signing on libgcrypt's curve arithmetic: gcry_pk_sign holds the message in one
// S-expression atom and aborts the process past 64 KiB, and the tests sign payloads of 2 MiB.
std::string signingKey::sign(std::string_view bytes) const {
  const std::string seed = tokenBytes(key_->secret.get(), "d");
  if (seed.size() != 32) throw std::runtime_error("unexpected Ed25519 seed size");
  std::string h = sha512Of({seed});
  h[0] = static_cast<char>(h[0] & 0xf8);
  h[31] = static_cast<char>((h[31] & 0x7f) | 0x40);
  curveContext curve;
  const mpiPtr a = littleEndian(h.substr(0, 32));
  const mpiPtr r = reduced(littleEndian(sha512Of({h.substr(32), bytes})), curve.order.get());
  const std::string R = curve.encodeMultiple(r.get());
  const std::string A = publicDER_.substr(12);
  const mpiPtr k = reduced(littleEndian(sha512Of({R, A, bytes})), curve.order.get());
  mpiPtr S(gcry_mpi_new(0), gcry_mpi_release);
  gcry_mpi_mulm(S.get(), k.get(), a.get(), curve.order.get());
  gcry_mpi_addm(S.get(), S.get(), r.get(), curve.order.get());
  return R + littleEndian32(S.get());
}

signedEnvelope signingKey::envelopeFor(std::string_view payload) const {
  return envelopeOf(keyID(), payload, sign(payload));
}

std::string otherPublicDER(std::string_view type) {
  if (type == "rsa") return base64Decode(kRSAPublicDER);
  if (type == "ec") return base64Decode(kECPublicDER);
  throw std::invalid_argument("unknown key type " + std::string(type));
}

}  // namespace ostrune::testing
