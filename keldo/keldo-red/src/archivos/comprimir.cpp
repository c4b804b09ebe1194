/*
 * Chooses between zstd and gzip from an Accept-Encoding header, compresses a body held whole in
 * memory, and builds the entity tag of the compressed form. For each offered coding negociar asks
 * juzgar, which splits the header into items and leaves their q parameters to aceptado and numero.
 * comprimir passes the body to zstd or gzip, each working with a context kept per thread and
 * returning failures as error codes. token gives the one spelling used for both matching and
 * tagging.
 */
#include "keldo_red/comprimir.hpp"

#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <charconv>
#include <cstdlib>
#include <limits>

namespace keldo_red::comprimir {
namespace {

constexpr int kNivelZstd = 3;
constexpr int kNivelGzip = 6;
constexpr int kVentanaGzip = 15 + 16;  // the largest deflate window, wrapped as gzip
constexpr int kMemoriaGzip = 8;

std::string_view sin_blancos(std::string_view s) {
  constexpr std::string_view kBlancos = " \t\r\n\f\v";
  const size_t a = s.find_first_not_of(kBlancos);
  // Blank or empty text must leave here, since substr throws when its start is npos.
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(kBlancos) - a + 1);
}

// `a` equals the lower-case `b` once A-Z are lowered.
bool es_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

// A decimal floating-point number, the whole text (sign, exponent, inf and nan allowed).
std::optional<double> numero(std::string_view s) {
  // from_chars takes no leading plus, so a single one is dropped first.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.starts_with('+')) return std::nullopt;
  double valor = 0;
  const auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), valor);
  // Checked before the range error so that trailing text still disqualifies an overflowing number:
  // "1e999" goes on to strtod, "1e999x" is refused.
  if (fin != s.data() + s.size()) return std::nullopt;
  // Out of range still has a sign and a side: beyond the largest it is infinite, below the
  // smallest it is zero, as strtod rounds it.
  if (ec == std::errc::result_out_of_range) return std::strtod(std::string(s).c_str(), nullptr);
  if (ec != std::errc()) return std::nullopt;
  return valor;
}

// Whether an Accept-Encoding item's parameters accept it: the first parseable "q=" decides.
bool aceptado(std::string_view parametros) {
  while (!parametros.empty()) {
    const size_t corte = parametros.find(';');
    const std::string_view pieza = sin_blancos(parametros.substr(0, corte));
    parametros = corte == std::string_view::npos ? std::string_view() : parametros.substr(corte + 1);
    if (pieza.size() < 2 || !pieza.starts_with("q=")) continue;
    // An unparseable value leaves the decision to a later one, so "q=x;q=0" refuses. A nan refuses
    // too, because it compares false with 0.
    if (const std::optional<double> q = numero(sin_blancos(pieza.substr(2)))) return *q > 0;
  }
  return true;
}

enum class Veredicto : uint8_t { elegida, rechazada, sin_decidir };

// An item naming the coding settles it at once, wherever a "*" stands; the wildcard counts only
// after the whole header has been searched. With "*, gzip;q=0" gzip is refused while zstd is
// chosen.
Veredicto juzgar(std::string_view cabecera, std::string_view propio) {
  bool comodin = false;
  for (;;) {
    const size_t coma = cabecera.find(',');
    const std::string_view item = cabecera.substr(0, coma);
    const size_t pc = item.find(';');
    const std::string_view tok = sin_blancos(item.substr(0, pc));
    const bool si = aceptado(pc == std::string_view::npos ? std::string_view() : item.substr(pc + 1));
    if (tok == "*") comodin = si;
    if (es_token(tok, propio)) return si ? Veredicto::elegida : Veredicto::rechazada;
    if (coma == std::string_view::npos) break;
    cabecera.remove_prefix(coma + 1);
  }
  return comodin ? Veredicto::elegida : Veredicto::sin_decidir;
}

std::error_code error_de_zlib(int codigo) {
  return std::make_error_code(codigo == Z_MEM_ERROR ? std::errc::not_enough_memory : std::errc::io_error);
}

// Encoder state is large and costly to set up, so each blocking-pool thread keeps one of each
// and resets it per body; nothing of one body reaches the next.
struct ContextoZstd {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ~ContextoZstd() { ZSTD_freeCCtx(ctx); }
};

struct ContextoGzip {
  // Value-initialised so that the allocator fields are null, which makes zlib use its own. It must
  // stay declared before `inicio`, whose initialiser works on it.
  z_stream z{};
  int inicio = deflateInit2(&z, kNivelGzip, Z_DEFLATED, kVentanaGzip, kMemoriaGzip, Z_DEFAULT_STRATEGY);
  ~ContextoGzip() {
    if (inicio == Z_OK) deflateEnd(&z);
  }
};

base::Resultado<base::Bytes, std::error_code> zstd(base::VistaBytes entrada) {
  thread_local ContextoZstd contexto;
  if (contexto.ctx == nullptr) return base::fallo(std::make_error_code(std::errc::not_enough_memory));
  // With the bound's worth of room, one call is enough and no growing loop is needed.
  base::Bytes salida(ZSTD_compressBound(entrada.size()));
  const size_t n =
      ZSTD_compressCCtx(contexto.ctx, salida.data(), salida.size(), entrada.data(), entrada.size(), kNivelZstd);
  if (ZSTD_isError(n))
    return base::fallo(std::make_error_code(ZSTD_getErrorCode(n) == ZSTD_error_memory_allocation
                                                ? std::errc::not_enough_memory
                                                : std::errc::io_error));
  salida.resize(n);
  return salida;
}

base::Resultado<base::Bytes, std::error_code> gzip(base::VistaBytes entrada) {
  thread_local ContextoGzip contexto;
  if (contexto.inicio != Z_OK) return base::fallo(error_de_zlib(contexto.inicio));
  z_stream& z = contexto.z;
  int r = deflateReset(&z);
  if (r != Z_OK) return base::fallo(error_de_zlib(r));
  // A guess that the loop doubles when full; the floor of 64 keeps an empty or tiny body from
  // starting at zero, which doubling could not enlarge.
  base::Bytes salida(std::max<size_t>(entrada.size() / 3, 64));
  z.next_in = const_cast<Bytef*>(entrada.data());
  size_t restante = entrada.size();
  size_t escrito = 0;
  do {
    if (escrito == salida.size()) salida.resize(salida.size() * 2);
    // zlib counts in 32 bits; feed and drain at most that much per call.
    const uInt dentro = static_cast<uInt>(std::min<size_t>(restante, std::numeric_limits<uInt>::max()));
    const uInt fuera = static_cast<uInt>(std::min<size_t>(salida.size() - escrito, std::numeric_limits<uInt>::max()));
    z.avail_in = dentro;
    // Set again on each pass because the resize may have moved the storage; next_in is advanced by
    // zlib itself.
    z.next_out = salida.data() + escrito;
    z.avail_out = fuera;
    // Finishing is asked for only when all the remaining input fits this call. As `restante` never
    // grows, later calls keep asking for it, as zlib requires once it has begun.
    r = deflate(&z, restante == dentro ? Z_FINISH : Z_NO_FLUSH);
    // Both counts come from what zlib left unused, so a call that stops early for lack of room
    // loses nothing.
    restante -= dentro - z.avail_in;
    escrito += fuera - z.avail_out;
  } while (r == Z_OK || r == Z_BUF_ERROR);
  if (r != Z_STREAM_END) return base::fallo(error_de_zlib(r));
  salida.resize(escrito);
  return salida;
}

}  // namespace

std::string_view token(Codificacion c) { return c == Codificacion::Zstd ? "zstd" : "gzip"; }

// The order of `ofrecidas` decides, not the size of the q values: with zstd offered first,
// "gzip;q=1, zstd;q=0.1" gives zstd.
std::optional<Codificacion> negociar(std::string_view accept_encoding, std::span<const Codificacion> ofrecidas) {
  if (accept_encoding.empty()) return std::nullopt;
  for (Codificacion c : ofrecidas)
    if (juzgar(accept_encoding, token(c)) == Veredicto::elegida) return c;
  return std::nullopt;
}

base::Resultado<base::Bytes, std::error_code> comprimir(base::VistaBytes cuerpo, Codificacion c) {
  return c == Codificacion::Zstd ? zstd(cuerpo) : gzip(cuerpo);
}

// Strips any weak prefix and quotes, then adds the coding, so each variant has its own weak tag:
// "abc" in quotes becomes W/"abc-gzip" for gzip.
std::string etag_variante(std::string_view etag, Codificacion c) {
  while (etag.starts_with("W/")) etag.remove_prefix(2);
  while (etag.starts_with('"')) etag.remove_prefix(1);
  while (etag.ends_with('"')) etag.remove_suffix(1);
  std::string r = "W/\"";
  r.append(etag).append("-").append(token(c)).append("\"");
  return r;
}

}  // namespace keldo_red::comprimir
