/*
 * Converts values to and from the payload forms stored in packs: raw (DPK1), zstd on its own
 * (DPZ1) and zstd with another value as dictionary (DPD1). `guardado` chooses between the first
 * two by size, while `delta` and `resolver_delta` mirror each other and must build the same
 * dictionary through `diccionario`. Both compressed forms carry the plain length ahead of the
 * frame, and decoding fails if the result has any other length. Resolving a delta calls back to
 * the reader for its base, which may itself be a delta. The level and the chain limit are read
 * from the environment once per process.
 */
#include "dorsk_store/paquetes/formas.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // raw-content dictionaries and the decode bound
#include <zstd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "paquetes/le.hpp"

namespace dorsk_store::paquetes {

namespace {

// "+" / "-" then digits, nothing else; `con_signo` allows the minus.
template <class T>
std::optional<T> entero(std::string_view t, bool con_signo) {
  bool negativo = false;
  if (!t.empty() && (t[0] == '+' || (con_signo && t[0] == '-'))) {
    negativo = t[0] == '-';
    t.remove_prefix(1);
  }
  // Refuses an empty text and a lone sign. It also stops a second sign such as "+-5", whose minus
  // from_chars would accept.
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::int64_t v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc()) return std::nullopt;
  if (negativo) v = -v;
  // The range is checked in 64 bits before narrowing, so "300" read as a uint8 is refused and does
  // not turn into 44.
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(v);
}

// An unset variable and an empty one both give an empty view, which `entero` refuses, so the
// caller's default applies.
std::string_view variable(const char* nombre) {
  const char* v = std::getenv(nombre);
  return v == nullptr ? std::string_view() : std::string_view(v);
}

// zstd contexts must be released by zstd's own functions, so the unique_ptrs need these deleters.
struct LiberaCCtx {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct LiberaDCtx {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// The room a frame can need to decode: what it announces (or its bound), never more than `n`, so
// a hostile length reserves nothing the frame cannot fill.
std::size_t reserva(base::VistaBytes marco, std::size_t n) {
  const unsigned long long cota = ZSTD_decompressBound(marco.data(), marco.size());
  if (cota == ZSTD_CONTENTSIZE_ERROR) return 0;
  // With n = 1000, a frame bounded at 200 bytes gets 200 and one bounded at 5000 gets 1000.
  return static_cast<std::size_t>(std::min<unsigned long long>(cota, n));
}

}  // namespace

// A level may be negative, but a chain limit may not: "-1" is refused there and the default is
// used.
std::optional<std::int32_t> leer_nivel(std::string_view t) { return entero<std::int32_t>(t, true); }
std::optional<std::uint8_t> leer_tope(std::string_view t) { return entero<std::uint8_t>(t, false); }

// The static is initialised on the first call, so later changes to the variable have no effect. An
// unreadable value gives 3; zero or less makes `guardado` store values raw.
std::int32_t nivel_zstd() {
  static const std::int32_t nivel = leer_nivel(variable("DORSK_PACK_ZSTD")).value_or(3);
  return nivel;
}

// A limit of 0 turns deltas off in escribir_con_base.
std::uint8_t tope_cadena() {
  static const std::uint8_t tope = leer_tope(variable("DORSK_PACK_DELTA")).value_or(16);
  return tope;
}

// Returns the smaller worthwhile form. The raw result borrows `valor`, which must outlive it,
// while the compressed one carries its own bytes in `propio`.
Guardado guardado(base::VistaBytes valor, std::int32_t nivel) {
  if (nivel > 0 && valor.size() >= 64) {
    // One context per thread: creating one per value would cost more than compressing a small one.
    thread_local std::unique_ptr<ZSTD_CCtx, LiberaCCtx> contexto(ZSTD_createCCtx());
    base::Bytes b(4 + ZSTD_compressBound(valor.size()));
    const std::size_t n = contexto ? ZSTD_compressCCtx(contexto.get(), b.data() + 4, b.size() - 4, valor.data(),
                                                       valor.size(), nivel)
                                   : ZSTD_compress(b.data() + 4, b.size() - 4, valor.data(), valor.size(), nivel);
    // Equivalent to 10 * (n + 4) < 9 * size: the frame plus its length field must take less than
    // 90% of the raw value. For 100 bytes, a frame of 85 passes (890 < 900) and one of 86 does not
    // (900 < 900).
    if (!ZSTD_isError(n) && 10 * static_cast<std::uint64_t>(n) + 40 < 9 * static_cast<std::uint64_t>(valor.size())) {
      poner_u32(b.data(), static_cast<std::uint32_t>(valor.size()));
      b.resize(4 + n);
      Guardado g{"DPZ1", {}, std::move(b)};
      // The payload is a view of `propio`, so it can be set only after the bytes have been moved
      // in.
      g.payload = g.propio;
      return g;
    }
  }
  return {"DPK1", valor, {}};
}

// Expects a 4-byte plain length followed by the zstd frame. The length is checked against
// kLargoMaximo before any room is reserved.
base::Resultado<base::Bytes, std::string> descomprimir(base::VistaBytes p) {
  if (p.size() < 4) return base::fallo(std::string("registro comprimido sin largo"));
  const std::uint32_t n = leer_u32(p.data());
  if (n > kLargoMaximo) return base::fallo("largo descomprimido absurdo: " + std::to_string(n));
  const base::VistaBytes marco = p.subspan(4);
  base::Bytes salida(reserva(marco, n));
  thread_local std::unique_ptr<ZSTD_DCtx, LiberaDCtx> contexto(ZSTD_createDCtx());
  const std::size_t r = contexto ? ZSTD_decompressDCtx(contexto.get(), salida.data(), salida.size(), marco.data(), marco.size())
                                 : ZSTD_decompress(salida.data(), salida.size(), marco.data(), marco.size());
  if (ZSTD_isError(r)) {
    // A frame bigger than the room it got overflows the announced length too.
    return base::fallo("zstd: " + std::string(ZSTD_getErrorName(r)));
  }
  // A frame that decodes to fewer bytes than announced is not a zstd error, so it has to be caught
  // here.
  if (r != n) return base::fallo("descomprimido " + std::to_string(r) + " en vez de " + std::to_string(n));
  salida.resize(r);
  return salida;
}

// Writing and reading must both prefix the same byte: changing it would alter the dictionary and
// break deltas already stored. It also keeps the dictionary non-empty when the base value is
// empty.
base::Bytes diccionario(base::VistaBytes base_valor) {
  base::Bytes d(base_valor.size() + 1);
  d[0] = 0;
  if (!base_valor.empty()) std::memcpy(d.data() + 1, base_valor.data(), base_valor.size());
  return d;
}

// Builds the payload as depth at byte 0, base key at 1, plain length at 33 and the frame from 37.
// A zstd failure gives nullopt, and the caller then stores the self-contained form.
std::optional<base::Bytes> delta(base::VistaBytes valor, const Clave& clave_base, base::VistaBytes base_valor,
                                 std::uint8_t profundidad, std::int32_t nivel) {
  const base::Bytes dic = diccionario(base_valor);
  // The dictionary is loaded by reference, so `dic` must outlive this context; being declared
  // first, it is destroyed last.
  std::unique_ptr<ZSTD_CCtx, LiberaCCtx> c(ZSTD_createCCtx());
  if (!c) return std::nullopt;
  if (ZSTD_isError(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_compressionLevel, std::max(nivel, 1))) ||
      ZSTD_isError(ZSTD_CCtx_loadDictionary_advanced(c.get(), dic.data(), dic.size(), ZSTD_dlm_byRef,
                                                     ZSTD_dct_rawContent))) {
    return std::nullopt;
  }
  base::Bytes p(37 + ZSTD_compressBound(valor.size()));
  const std::size_t n = ZSTD_compress2(c.get(), p.data() + 37, p.size() - 37, valor.data(), valor.size());
  if (ZSTD_isError(n)) return std::nullopt;
  p[0] = profundidad;
  std::memcpy(p.data() + 1, clave_base.data(), 32);
  poner_u32(p.data() + 33, static_cast<std::uint32_t>(valor.size()));
  p.resize(37 + n);
  return p;
}

// Rebuilds a value from its base. Damage found in this payload comes back as a string for the
// caller to add context to, while an error from reading the base keeps its own ErrorPaquete.
base::Resultado<base::Bytes, std::variant<std::string, ErrorPaquete>> resolver_delta(base::VistaBytes p,
                                                                                    std::uint32_t d,
                                                                                    const LectorBase& leer_base) {
  using Falla = std::variant<std::string, ErrorPaquete>;
  // `d` counts the steps actually taken and ignores the stored depth byte, so damaged records that
  // name each other as base stop after d = 255.
  if (d > 255 || p.size() < 37) return base::fallo(Falla(std::string("delta sin cabecera o con una cadena sin fin")));
  const std::uint32_t n = leer_u32(p.data() + 33);
  if (n > kLargoMaximo) return base::fallo(Falla("largo del delta absurdo: " + std::to_string(n)));
  Clave clave_base;
  std::memcpy(clave_base.data(), p.data() + 1, 32);
  // This call may re-enter the function on the same thread and use the same thread-local context,
  // so it has to finish before the context is used below.
  auto base_valor = leer_base(clave_base, d + 1);
  if (!base_valor) return base::fallo(Falla(std::move(base_valor).error()));
  if (!*base_valor) return base::fallo(Falla("falta su base " + hex(clave_base)));
  const base::Bytes dic = diccionario(**base_valor);
  // One context per thread for every step of every chain: creating one costs more than a small
  // step. The dictionary starts with a zero byte, never zstd's magic, so it is raw content.
  thread_local std::unique_ptr<ZSTD_DCtx, LiberaDCtx> c(ZSTD_createDCtx());
  if (!c) return base::fallo(Falla(std::string("zstd del delta: no hay memoria")));
  const base::VistaBytes marco = p.subspan(37);
  base::Bytes salida(reserva(marco, n));
  const std::size_t r = ZSTD_decompress_usingDict(c.get(), salida.data(), salida.size(), marco.data(), marco.size(),
                                                  dic.data(), dic.size());
  if (ZSTD_isError(r)) return base::fallo(Falla("zstd del delta: " + std::string(ZSTD_getErrorName(r))));
  if (r != n) return base::fallo(Falla("delta descomprimido " + std::to_string(r) + " en vez de " + std::to_string(n)));
  salida.resize(r);
  return salida;
}

}  // namespace dorsk_store::paquetes
