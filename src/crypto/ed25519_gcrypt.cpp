// libgcrypt's own EdDSA verification takes the message as one S-expression atom and aborts the
// process for messages of 64 KiB and more, so verification is composed from its curve operations.
#include "crypto/ed25519_gcrypt.h"

#include <algorithm>
#include <memory>

#include "crypto/init_gcrypt.h"

namespace ostrune {
namespace {

struct mpiRelease {
  void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
struct pointRelease {
  void operator()(gcry_mpi_point_t p) const { gcry_mpi_point_release(p); }
};
struct contextRelease {
  void operator()(gcry_ctx_t c) const { gcry_ctx_release(c); }
};
using mpi = std::unique_ptr<gcry_mpi, mpiRelease>;
using point = std::unique_ptr<gcry_mpi_point, pointRelease>;
using curveContext = std::unique_ptr<gcry_context, contextRelease>;

mpi newMPI() { return mpi(gcry_mpi_new(0)); }
mpi smallMPI(unsigned long v) { return mpi(gcry_mpi_set_ui(nullptr, v)); }

// Ed25519 numbers are little-endian; libgcrypt reads and writes big-endian.
mpi fromLittleEndian(const unsigned char* bytes, size_t n) {
  unsigned char big[64];
  std::reverse_copy(bytes, bytes + n, big);
  gcry_mpi_t m = nullptr;
  if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, big, n, nullptr) != 0) return nullptr;
  return mpi(m);
}

bool toLittleEndian32(gcry_mpi_t m, unsigned char out[32]) {
  unsigned char big[32];
  size_t written = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, big, sizeof big, &written, m) != 0) return false;
  std::fill(out, out + 32, 0);
  std::reverse_copy(big, big + written, out);
  return true;
}

struct curve {
  curveContext ctx;
  mpi p, d, order, sqrtMinus1;
  point base;
};

bool openCurve(curve& c) {
  gcry_ctx_t ctx = nullptr;
  if (gcry_mpi_ec_new(&ctx, nullptr, "Ed25519") != 0) return false;
  c.ctx.reset(ctx);
  c.p.reset(gcry_mpi_ec_get_mpi("p", ctx, 1));
  // libgcrypt names the Edwards d "b" ("d" is a private key there).
  c.d.reset(gcry_mpi_ec_get_mpi("b", ctx, 1));
  c.order.reset(gcry_mpi_ec_get_mpi("n", ctx, 1));
  c.base.reset(gcry_mpi_ec_get_point("g", ctx, 1));
  if (!c.p || !c.d || !c.order || !c.base) return false;
  // sqrt(-1) = 2^((p-1)/4)
  mpi e = newMPI();
  gcry_mpi_sub_ui(e.get(), c.p.get(), 1);
  gcry_mpi_rshift(e.get(), e.get(), 2);
  c.sqrtMinus1 = newMPI();
  gcry_mpi_powm(c.sqrtMinus1.get(), smallMPI(2).get(), e.get(), c.p.get());
  return true;
}

// The point of a 32-byte encoding, negated, as OpenSSL reads it: y is taken modulo p even when
// the encoding is not canonical, and a sign bit on x = 0 is ignored. Null when no x fits y.
point negatedPoint(const curve& c, const unsigned char encoded[32]) {
  unsigned char bytes[32];
  std::copy(encoded, encoded + 32, bytes);
  const bool sign = (bytes[31] & 0x80) != 0;
  bytes[31] &= 0x7F;
  mpi y = fromLittleEndian(bytes, 32);
  if (!y) return nullptr;
  gcry_mpi_mod(y.get(), y.get(), c.p.get());
  gcry_mpi_t p = c.p.get();

  // x^2 = u/v with u = y^2 - 1, v = d y^2 + 1; candidate x = u v^3 (u v^7)^((p-5)/8).
  mpi one = smallMPI(1), y2 = newMPI(), u = newMPI(), v = newMPI();
  gcry_mpi_mulm(y2.get(), y.get(), y.get(), p);
  gcry_mpi_subm(u.get(), y2.get(), one.get(), p);
  gcry_mpi_mulm(v.get(), c.d.get(), y2.get(), p);
  gcry_mpi_addm(v.get(), v.get(), one.get(), p);
  mpi v3 = newMPI(), v7 = newMPI(), t = newMPI(), e = newMPI(), x = newMPI();
  gcry_mpi_mulm(v3.get(), v.get(), v.get(), p);
  gcry_mpi_mulm(v3.get(), v3.get(), v.get(), p);
  gcry_mpi_mulm(v7.get(), v3.get(), v3.get(), p);
  gcry_mpi_mulm(v7.get(), v7.get(), v.get(), p);
  gcry_mpi_mulm(t.get(), u.get(), v7.get(), p);
  gcry_mpi_sub_ui(e.get(), p, 5);
  gcry_mpi_rshift(e.get(), e.get(), 3);
  gcry_mpi_powm(t.get(), t.get(), e.get(), p);
  gcry_mpi_mulm(x.get(), u.get(), v3.get(), p);
  gcry_mpi_mulm(x.get(), x.get(), t.get(), p);

  mpi vx2 = newMPI(), sum = newMPI();
  gcry_mpi_mulm(vx2.get(), x.get(), x.get(), p);
  gcry_mpi_mulm(vx2.get(), vx2.get(), v.get(), p);
  if (gcry_mpi_cmp(vx2.get(), u.get()) != 0) {
    gcry_mpi_addm(sum.get(), vx2.get(), u.get(), p);
    if (gcry_mpi_cmp_ui(sum.get(), 0) != 0) return nullptr;
    gcry_mpi_mulm(x.get(), x.get(), c.sqrtMinus1.get(), p);
  }
  // Choose the x whose parity is the sign bit, then negate it: x of -A is the other one.
  if (gcry_mpi_test_bit(x.get(), 0) == sign) gcry_mpi_subm(x.get(), p, x.get(), p);
  return point(gcry_mpi_point_snatch_set(nullptr, x.release(), y.release(), one.release()));
}

}  // namespace

bool ed25519Verify(const std::array<unsigned char, 32>& key, std::string_view message,
                   const unsigned char* signature) {
  initGcrypt();
  curve c;
  if (!openCurve(c)) return false;
  const unsigned char* r = signature;
  mpi s = fromLittleEndian(signature + 32, 32);
  if (!s || gcry_mpi_cmp(s.get(), c.order.get()) >= 0) return false;
  point minusA = negatedPoint(c, key.data());
  if (!minusA) return false;

  // k = SHA-512(R || A || M) mod L, the message streamed through the digest.
  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, GCRY_MD_SHA512, 0) != 0) return false;
  gcry_md_write(md, r, 32);
  gcry_md_write(md, key.data(), key.size());
  gcry_md_write(md, message.data(), message.size());
  mpi k = fromLittleEndian(gcry_md_read(md, GCRY_MD_SHA512), 64);
  gcry_md_close(md);
  if (!k) return false;
  gcry_mpi_mod(k.get(), k.get(), c.order.get());

  // R' = [S]B + [k](-A), compared with R by its encoding.
  point sB(gcry_mpi_point_new(0)), kA(gcry_mpi_point_new(0)), sum(gcry_mpi_point_new(0));
  gcry_mpi_ec_mul(sB.get(), s.get(), c.base.get(), c.ctx.get());
  gcry_mpi_ec_mul(kA.get(), k.get(), minusA.get(), c.ctx.get());
  gcry_mpi_ec_add(sum.get(), sB.get(), kA.get(), c.ctx.get());
  mpi x = newMPI(), y = newMPI();
  if (gcry_mpi_ec_get_affine(x.get(), y.get(), sum.get(), c.ctx.get()) != 0) return false;
  unsigned char encoded[32];
  if (!toLittleEndian32(y.get(), encoded)) return false;
  if (gcry_mpi_test_bit(x.get(), 0)) encoded[31] |= 0x80;
  return std::equal(encoded, encoded + 32, r);
}

}  // namespace ostrune
