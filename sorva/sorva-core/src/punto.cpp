#include "punto.hpp"

#include <openssl/bn.h>

#include <memory>

namespace sorva_core::identity {
namespace {

struct LiberarBn {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct LiberarCtx {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, LiberarBn>;

Bn nuevo() { return Bn(BN_new()); }

Bn desde_hex(const char* hex) {
  BIGNUM* n = nullptr;
  BN_hex2bn(&n, hex);
  return Bn(n);
}

struct LiberarMont {
  void operator()(BN_MONT_CTX* m) const { BN_MONT_CTX_free(m); }
};

// p = 2^255 - 19, the curve constant d = -121665/121666 mod p, (p-1)/2 for Euler's criterion,
// and the Montgomery form of p, made once and only read afterwards.
struct Campo {
  Bn p = desde_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
  Bn d = desde_hex("52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3");
  Bn medio = desde_hex("3ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff6");
  std::unique_ptr<BN_MONT_CTX, LiberarMont> mont = montgomery(p.get());

  static std::unique_ptr<BN_MONT_CTX, LiberarMont> montgomery(const BIGNUM* modulo) {
    std::unique_ptr<BN_MONT_CTX, LiberarMont> m(BN_MONT_CTX_new());
    std::unique_ptr<BN_CTX, LiberarCtx> ctx(BN_CTX_new());
    if (!m || !ctx || !modulo || !BN_MONT_CTX_set(m.get(), modulo, ctx.get())) m.reset();
    return m;
  }
};

const Campo& campo() {
  static const Campo c;
  return c;
}

}  // namespace

bool es_punto_valido(const ClavePublica& clave) {
  const Campo& f = campo();
  ClavePublica sin_signo = clave;
  const bool signo_x = (sin_signo[31] & 0x80) != 0;
  sin_signo[31] &= 0x7f;

  std::unique_ptr<BN_CTX, LiberarCtx> ctx(BN_CTX_new());
  Bn y = nuevo(), y2 = nuevo(), u = nuevo(), v = nuevo(), uv = nuevo(), euler = nuevo();
  if (!ctx || !y || !y2 || !u || !v || !uv || !euler || !f.mont) return false;
  if (!BN_lebin2bn(sin_signo.data(), static_cast<int>(sin_signo.size()), y.get())) return false;
  if (BN_cmp(y.get(), f.p.get()) >= 0) return false;

  // x^2 = u / v with u = y^2 - 1 and v = d y^2 + 1 (never zero: d is not a square). u / v is
  // a square exactly when u v is, which spares an inversion.
  const bool ok = BN_mod_sqr(y2.get(), y.get(), f.p.get(), ctx.get()) &&
                  BN_mod_sub(u.get(), y2.get(), BN_value_one(), f.p.get(), ctx.get()) &&
                  BN_mod_mul(v.get(), f.d.get(), y2.get(), f.p.get(), ctx.get()) &&
                  BN_mod_add(v.get(), v.get(), BN_value_one(), f.p.get(), ctx.get()) &&
                  BN_mod_mul(uv.get(), u.get(), v.get(), f.p.get(), ctx.get());
  if (!ok) return false;
  if (BN_is_zero(uv.get())) return !signo_x;  // x = 0 has no negative form
  if (!BN_mod_exp_mont(euler.get(), uv.get(), f.medio.get(), f.p.get(), ctx.get(), f.mont.get())) return false;
  return BN_is_one(euler.get());
}

}  // namespace sorva_core::identity
