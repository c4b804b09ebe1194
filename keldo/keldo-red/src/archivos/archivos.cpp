/*
 * Answers a request for a file: checks whether the client's copy is still good, picks a coding or
 * a byte range, and passes the response to `listo`. Both entry points lead to `servir_abierto`,
 * which gathers the file and headers in a plan and then takes one of four ways: not modified, a
 * stored variant, a body compressed on request, or the plain file, whole or in part. `listo` gets
 * an empty optional when no response could be made. Compression runs on the pool, so `listo` may
 * be called after the entry point has returned.
 */
#include "keldo_red/archivos.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "al_vuelo.hpp"
#include "archivo_cuerpo.hpp"
#include "keldo_red/comprimir.hpp"
#include "keldo_red/disco.hpp"
#include "keldo_red/piscina.hpp"
#include "keldo_red/tipos.hpp"
#include "keldo_red/mensaje.hpp"

namespace keldo_red::archivos {
namespace {

using keldo_core::modelo::Codificacion;

// Both bounds are included. The upper one also limits the buffer a compression job holds, since
// the job reads the whole file into memory.
constexpr uint64_t kMinimoAlVuelo = 256;
constexpr uint64_t kMaximoAlVuelo = 8388608;
// A file response's headers at most, with those serving adds to every response (Server, Alt-Svc).
constexpr size_t kCabecerasDeArchivo = 9;


std::string_view sin_debil(std::string_view t) {
  while (t.starts_with("W/")) t.remove_prefix(2);
  return t;
}

// One or more digits, optionally after a single "+", fitting in 64 bits.
std::optional<uint64_t> numero(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  const auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Parsing stops at the first character that is no digit, so "12x" is caught by the end check; a
  // value over 64 bits is caught by the error code.
  if (ec != std::errc() || fin != t.data() + t.size()) return std::nullopt;
  return v;
}

// The request headers a file answer reads, found in one pass over the request's list: the first
// value of each, whatever it holds (`texto` reads one as `Cabeceras::texto` does).
struct LeidasDeArchivo {
  // Views into the request's headers, which must outlive this object.
  std::optional<std::string_view> range, if_range, if_none_match, if_modified_since, accept_encoding;

  explicit LeidasDeArchivo(const servir::Cabeceras& pedido) {
    for (const servir::Cabeceras::Par& p : pedido.pares()) {
      std::optional<std::string_view>* destino = nullptr;
      std::string_view nombre;
      // The length leaves at most one candidate name, so a header costs one text comparison at
      // most.
      switch (p.first.size()) {
        case 5: destino = &range, nombre = "range"; break;
        case 8: destino = &if_range, nombre = "if-range"; break;
        case 13: destino = &if_none_match, nombre = "if-none-match"; break;
        case 15: destino = &accept_encoding, nombre = "accept-encoding"; break;
        case 17: destino = &if_modified_since, nombre = "if-modified-since"; break;
        default: continue;
      }
      // The first occurrence wins: a later duplicate is ignored even when the first value turns
      // out unreadable.
      if (!*destino && servir::igual_sin_caso(p.first, nombre)) *destino = p.second;
    }
  }

  static std::optional<std::string_view> texto(std::optional<std::string_view> v) {
    // A value that is not legible is treated as if the header were absent.
    if (v && !servir::legible(*v)) return std::nullopt;
    return v;
  }
};

bool no_modificado_leido(const LeidasDeArchivo& leidas, std::string_view etag,
                         const std::optional<Instante>& modificado) {
  // A readable If-None-Match decides alone; the date is looked at only without one.
  if (auto inm = LeidasDeArchivo::texto(leidas.if_none_match)) {
    if (servir::sin_blancos(*inm) == "*") return true;
    const std::string_view propia = sin_debil(servir::sin_blancos(etag));
    std::string_view resto = *inm;
    for (;;) {
      const size_t coma = resto.find(',');
      // Without a comma left, `substr` takes the whole rest, so the last tag is compared before
      // the loop gives up.
      if (sin_debil(servir::sin_blancos(resto.substr(0, coma))) == propia) return true;
      if (coma == std::string_view::npos) return false;
      resto.remove_prefix(coma + 1);
    }
  }
  auto ims = LeidasDeArchivo::texto(leidas.if_modified_since);
  if (!ims || !modificado) return false;
  const auto fecha = leer_fecha_http(*ims);
  // Only whole seconds are compared, as HTTP dates carry no fraction, and times before 1970 count
  // as 0. A date that does not parse means modified.
  return fecha && std::max<int64_t>(modificado->segundos, 0) <= *fecha;
}

// A number as decimal text in `buf`, without an allocation.
std::string_view decimal_en(char (&buf)[24], uint64_t v) {
  // The text lives in `buf`, so it must be copied before `buf` is used again.
  return {buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf)};
}

// `v` in lower-case hex without leading zeros ("0" for 0) at `en`; the end written.
char* hex_en(char* en, uint64_t v) {
  static constexpr char kCifras[] = "0123456789abcdef";
  // The number of hex digits is the bit length divided by four, rounded up: 0x1F has 59 leading
  // zeros, (67 - 59) / 4 = 2 digits. Zero has no set bit and is given its one digit apart.
  char* fin = en + (v == 0 ? 1 : (67 - std::countl_zero(v)) / 4);
  // Filled from the last digit backwards, since the low four bits come out first.
  for (char* p = fin; p != en; v >>= 4) *--p = kCifras[v & 0xF];
  return fin;
}

// The two enumerations must number the codings alike: the cast here and the one back in `negociar`
// carry only the number.
comprimir::Codificacion de_modelo(Codificacion c) { return static_cast<comprimir::Codificacion>(c); }

std::optional<Codificacion> negociar(std::string_view accept, const std::vector<Codificacion>& ofrecidas) {
  std::vector<comprimir::Codificacion> propias;
  propias.reserve(ofrecidas.size());
  for (Codificacion c : ofrecidas) propias.push_back(de_modelo(c));
  auto elegida = comprimir::negociar(accept, propias);
  if (!elegida) return std::nullopt;
  return static_cast<Codificacion>(*elegida);
}

// What the decision about one piece settled before any body is made.
struct Plan {
  // Shared, so a body can keep the file open after the plan is gone.
  std::shared_ptr<const base::Descriptor> fd;
  struct ::stat metadatos {};
  bool cabeza = false;  // HEAD
  servir::Cabeceras cabeceras;
};

// Made in place, in the form `Listo` takes it, so the response is never moved on the way.
std::optional<servir::Respuesta> responder(uint16_t estado, servir::Cabeceras&& cabeceras, cuerpo::Cuerpo cuerpo = {}) {
  return std::optional<servir::Respuesta>(std::in_place, estado, std::move(cabeceras), std::move(cuerpo));
}

// The file from `inicio` for `cuenta` bytes, or nothing for HEAD. With the look `visto` this
// request took at the file, a small file's version already in memory is sent from there, and
// one read whole now is offered to memory.
std::optional<cuerpo::Cuerpo> cuerpo_de(std::shared_ptr<const base::Descriptor> fd, uint64_t inicio, uint64_t cuenta, bool cabeza,
                                        Piscina* piscina, const struct ::stat* visto = nullptr) {
  // Callers have already set Content-Length, so HEAD reports the size without a read.
  if (cabeza) return cuerpo::vacio();
  std::optional<cuerpo::Oferta> oferta;
  if (visto && en_memoria::cabe(*visto)) {
    const auto version = en_memoria::Version::de(*visto);
    // Memory holds whole files, so a hit serves a part as well as the whole.
    if (auto bytes = en_memoria::buscar(version)) return cuerpo::parte(std::move(bytes), inicio, cuenta);
    // Only a read of the entire file may be offered; a part stored under this version would later
    // be sent as the file.
    if (inicio == 0 && cuenta == version.tamano) {
      // The clock is read before the body's read begins, and a version that counts as recent
      // against it is not offered.
      const struct ::timespec antes = en_memoria::ahora();
      if (!en_memoria::reciente(version, antes)) oferta = cuerpo::Oferta{version, antes};
    }
  }
  auto c = cuerpo::archivo_en(std::move(fd), inicio, cuenta, piscina, true, oferta);
  if (!c) return std::nullopt;
  return std::move(*c);
}

// `lugar_etag`: where the ETag stands among the plan's headers.
void sin_codificar(Plan& plan, const LeidasDeArchivo& leidas, size_t lugar_etag, Piscina* piscina,
                   const Listo& listo) {
  const uint64_t tamano = static_cast<uint64_t>(plan.metadatos.st_size);
  char buf[24];
  // Without a readable Range the whole file is sent.
  Rango r = Ignorado{};
  if (auto valor = LeidasDeArchivo::texto(leidas.range)) r = rango(*valor, tamano);
  // If-Range is compared as text with the full tag, weak mark included. On any difference the
  // range is dropped, so the client gets the whole file rather than a part that does not fit the
  // one it holds.
  if (auto si = LeidasDeArchivo::texto(leidas.if_range); si && servir::sin_blancos(*si) != plan.cabeceras.pares()[lugar_etag].second)
    r = Ignorado{};
  if (const auto* parte = std::get_if<Parte>(&r)) {
    // Both ends are included: 0 to 499 is 500 bytes.
    const uint64_t cuenta = parte->ultimo - parte->primero + 1;
    std::string valor = "bytes ";
    valor.append(decimal_en(buf, parte->primero)).append(1, '-').append(decimal_en(buf, parte->ultimo));
    valor.append(1, '/').append(decimal_en(buf, tamano));
    plan.cabeceras.anadir("Content-Range", std::move(valor));
    plan.cabeceras.anadir_copia("Content-Length", decimal_en(buf, cuenta));
    auto c = cuerpo_de(std::move(plan.fd), parte->primero, cuenta, plan.cabeza, piscina, &plan.metadatos);
    if (!c) return listo(std::nullopt);
    return listo(responder(206, std::move(plan.cabeceras), std::move(*c)));
  }
  if (std::holds_alternative<Fuera>(r)) {
    plan.cabeceras.anadir("Content-Range", "bytes */" + std::string(decimal_en(buf, tamano)));
    return listo(responder(416, std::move(plan.cabeceras)));
  }
  plan.cabeceras.anadir_copia("Content-Length", decimal_en(buf, tamano));
  auto c = cuerpo_de(std::move(plan.fd), 0, tamano, plan.cabeza, piscina, &plan.metadatos);
  if (!c) return listo(std::nullopt);
  listo(responder(200, std::move(plan.cabeceras), std::move(*c)));
}

void precomprimido(Plan& plan, const Pieza& pieza, Codificacion c, Piscina* piscina, const Listo& listo) {
  // `c` must be the coding of one of the piece's variants, as the result is used without an end
  // check.
  const auto v = std::find_if(pieza.variantes.begin(), pieza.variantes.end(),
                              [&](const Variante& x) { return x.codificacion == c; });
  std::shared_ptr<const base::Descriptor> fd = v->fd;
  // The variant is already open when the piece brought its own opener; otherwise it is opened by
  // path here.
  if (!fd) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path names a FIFO.
    base::Descriptor abierto(::open(v->ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!abierto.valido()) return listo(std::nullopt);
    fd = std::make_shared<const base::Descriptor>(std::move(abierto));
  }
  char buf[24];
  plan.cabeceras.anadir_copia("Content-Encoding", comprimir::token(de_modelo(c)));
  plan.cabeceras.anadir_copia("Content-Length", decimal_en(buf, v->tamano));
  // No metadata is passed, so a stored variant is neither looked up in memory nor offered to it.
  auto cuerpo = cuerpo_de(std::move(fd), 0, v->tamano, plan.cabeza, piscina);
  if (!cuerpo) return listo(std::nullopt);
  listo(responder(200, std::move(plan.cabeceras), std::move(*cuerpo)));
}

void con_comprimido(Plan& plan, Codificacion c, std::shared_ptr<const base::Bytes> bytes, const Listo& listo) {
  char buf[24];
  plan.cabeceras.anadir_copia("Content-Encoding", comprimir::token(de_modelo(c)));
  // The compressed length, sent for HEAD as well.
  plan.cabeceras.anadir_copia("Content-Length", decimal_en(buf, bytes->size()));
  listo(responder(200, std::move(plan.cabeceras), plan.cabeza ? cuerpo::vacio() : cuerpo::lleno(std::move(bytes))));
}

// Reads the whole file (it is at most 8 MiB) for compression.
std::optional<base::Bytes> leer_entero(int fd, uint64_t tamano) {
  base::Bytes b(static_cast<size_t>(tamano));
  size_t hecho = 0;
  while (hecho < b.size()) {
    // `pread` leaves the descriptor's offset alone, which matters because the descriptor may be
    // shared with other readers. A short read just goes round again from `hecho`.
    const ssize_t n = ::pread(fd, b.data() + hecho, b.size() - hecho, static_cast<off_t>(hecho));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // shrunk since it was measured: what is there is the file
    hecho += static_cast<size_t>(n);
  }
  b.resize(hecho);
  return b;
}

void al_vuelo(Plan plan, Codificacion c, AlVuelo::Impl& compresor, Listo listo) {
  const ClaveComprimido clave = ClaveComprimido::de(plan.metadatos, static_cast<uint8_t>(c));
  // A hit is answered at once on the calling thread. Two requests that both miss compress the file
  // twice, and the cache keeps the first result.
  if (auto hecho = compresor.buscar(clave)) return con_comprimido(plan, c, std::move(hecho), listo);
  // `std::function` needs a copyable callable; through the pointer the job shares one plan, and
  // can still move the headers out of it although the lambda is const.
  auto compartido = std::make_shared<Plan>(std::move(plan));
  // `yo` keeps the compressor's state alive until the job is done, even if the `AlVuelo` object
  // goes first. HEAD takes this way too, since the length is known only after compressing.
  compresor.correr([compartido, c, clave, listo = std::move(listo), yo = compresor.shared_from_this()] {
    Plan& p = *compartido;
    auto entero = leer_entero(p.fd->get(), static_cast<uint64_t>(p.metadatos.st_size));
    if (!entero) return listo(std::nullopt);
    auto comprimido = comprimir::comprimir(*entero, de_modelo(c));
    if (!comprimido) return listo(std::nullopt);
    auto bytes = std::make_shared<const base::Bytes>(std::move(*comprimido));
    // Stored under the version seen when the request opened the file, before the body is handed
    // on.
    yo->guardar(clave, bytes);
    con_comprimido(p, c, std::move(bytes), listo);
  });
}

}  // namespace

// Reads a Range value. `Ignorado` means the whole file is sent as if there were no header, `Fuera`
// becomes a 416, and `Parte` holds both ends included. For 1000 bytes, "bytes=0-499" gives 0 to
// 499, "bytes=900-" gives 900 to 999, and "bytes=-200" gives 800 to 999.
Rango rango(std::string_view valor, uint64_t tamano) {
  valor = servir::sin_blancos(valor);
  if (!valor.starts_with("bytes=")) return Ignorado{};
  valor.remove_prefix(6);
  // Several ranges at once are not served in parts; the whole file goes instead.
  if (valor.find(',') != std::string_view::npos) return Ignorado{};
  const size_t guion = valor.find('-');
  if (guion == std::string_view::npos) return Ignorado{};
  const std::string_view izq = servir::sin_blancos(valor.substr(0, guion)), der = servir::sin_blancos(valor.substr(guion + 1));
  // An empty file has no last byte, and subtracting 1 from 0 would wrap.
  const uint64_t ultima = tamano == 0 ? 0 : tamano - 1;
  if (!izq.empty()) {
    const auto primero = numero(izq);
    if (!primero) return Ignorado{};
    uint64_t ultimo = ultima;
    if (!der.empty()) {
      const auto n = numero(der);
      if (!n) return Ignorado{};
      // An end past the file is cut to its last byte: 900-5000 of 1000 bytes becomes 900 to 999.
      ultimo = std::min(*n, ultima);
    }
    // Also catches a reversed range such as 500-100 and every start in an empty file.
    if (*primero >= tamano || ultimo < *primero) return Fuera{};
    return Parte{*primero, ultimo};
  }
  if (der.empty()) return Ignorado{};
  const auto n = numero(der);
  if (!n) return Ignorado{};
  if (tamano == 0 || *n == 0) return Fuera{};
  // A suffix longer than the file means all of it; the subtraction would wrap.
  return Parte{*n > tamano ? 0 : tamano - *n, ultima};
}

bool no_modificado(const servir::Cabeceras& pedido, std::string_view etag, const std::optional<Instante>& modificado) {
  return no_modificado_leido(LeidasDeArchivo(pedido), etag, modificado);
}

std::optional<Instante> modificado_de(const struct ::stat& m) {
  return Instante{static_cast<int64_t>(m.st_mtim.tv_sec), static_cast<uint32_t>(m.st_mtim.tv_nsec)};
}

std::string etag_de(const struct ::stat& m) {
  // Times before 1970 count as 0, because the hex form takes no sign.
  const uint64_t segundos = m.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(m.st_mtim.tv_sec) : 0;
  // Room for the prefix, two numbers of up to 16 hex digits and the closing quote. There is no
  // final NUL, so the string is built from the two ends. A time of 255 s and 4096 bytes give
  // W/"ff1000".
  char t[3 + 16 + 16 + 1] = {'W', '/', '"'};
  char* fin = hex_en(t + 3, segundos);
  fin = hex_en(fin, static_cast<uint64_t>(m.st_size));
  *fin++ = '"';
  return std::string(t, fin);
}

std::string escapar(std::string_view texto) {
  std::string salida;
  salida.reserve(texto.size());
  // One pass over the input, so the ampersands of the entities written are not escaped again.
  for (char c : texto) {
    switch (c) {
      case '&': salida += "&amp;"; break;
      case '<': salida += "&lt;"; break;
      case '>': salida += "&gt;"; break;
      case '"': salida += "&quot;"; break;
      case '\'': salida += "&#39;"; break;
      default: salida += c;
    }
  }
  return salida;
}

// At least one place: with none, `correr` would queue every job and start no job at all.
AlVuelo::AlVuelo(Piscina& piscina, unsigned cupo, uint64_t capacidad)
    : impl_(std::make_shared<Impl>(piscina, std::max(cupo, 1u), capacidad)) {}
AlVuelo::~AlVuelo() = default;

// The stored variant the client takes best among those whose file opens, the others left out.
static std::optional<Codificacion> elegir_variante(Pieza& pieza, std::string_view accept) {
  std::vector<Codificacion> propias;
  // Each round returns or removes one variant, so the loop ends.
  while (!pieza.variantes.empty()) {
    propias.clear();
    for (const Variante& v : pieza.variantes) propias.push_back(v.codificacion);
    const std::optional<Codificacion> c = negociar(accept, propias);
    // Without an opener the choice stands unopened, and `precomprimido` opens it by path.
    if (!c || !pieza.abrir_variante) return c;
    const auto v = std::find_if(pieza.variantes.begin(), pieza.variantes.end(),
                                [&](const Variante& x) { return x.codificacion == *c; });
    v->fd = pieza.abrir_variante->abrir(*v);
    if (v->fd) return c;
    // This variant did not open; the next round negotiates among the rest.
    pieza.variantes.erase(v);
  }
  return std::nullopt;
}

// The piece's type and tag are valid header values.
static void servir_abierto(disco::Leible&& abierto, Pieza&& pieza, std::string_view metodo,
                           const servir::Cabeceras& pedido, std::span<const Codificacion> ofrecidas,
                           bool permitir_al_vuelo, Entorno entorno, Listo&& listo) {
  const LeidasDeArchivo leidas(pedido);
  const uint64_t tamano = static_cast<uint64_t>(abierto.metadatos.st_size);
  const std::string_view accept = LeidasDeArchivo::texto(leidas.accept_encoding).value_or("");
  // The mere presence of Range, readable or not, rules out any coding, since its offsets count
  // bytes of the plain file.
  const bool con_rango = leidas.range.has_value();
  // Only a coding the route offers makes the type's compressibility matter.
  const bool comprimible = !ofrecidas.empty() && tipos::comprimible(pieza.tipo);

  // Noted before `elegir_variante`, which may remove variants: Vary must be sent even when none of
  // them opened.
  const bool con_variantes = !pieza.variantes.empty();
  std::optional<Codificacion> guardada, en_vivo;
  if (!con_rango) {
    guardada = elegir_variante(pieza, accept);
    // Compressing on request comes second, only when no stored variant was chosen and the size
    // lies within the bounds.
    if (!guardada && permitir_al_vuelo && entorno.al_vuelo && comprimible &&
        tamano >= kMinimoAlVuelo && tamano <= kMaximoAlVuelo)
      en_vivo = negociar(accept, {ofrecidas.begin(), ofrecidas.end()});
  }
  const std::optional<Codificacion> elegida = guardada ? guardada : en_vivo;
  // Each coding has a tag of its own, so the coding must be settled before the client's tags are
  // compared.
  std::string etag = elegida ? comprimir::etag_variante(pieza.etag, de_modelo(*elegida)) : std::move(pieza.etag);
  const bool fresca = no_modificado_leido(leidas, etag, pieza.modificado);

  // Type and tag move into the headers: nothing past this point reads them from the piece.
  Plan plan{std::move(abierto.fd), abierto.metadatos, metodo == "HEAD", {}};
  plan.cabeceras.reservar(kCabecerasDeArchivo);
  plan.cabeceras.anadir_valor("Content-Type", std::move(pieza.tipo));
  // The tag is moved into the headers next, so its place is kept for the If-Range comparison.
  const size_t lugar_etag = plan.cabeceras.pares().size();
  plan.cabeceras.anadir_valor("ETag", std::move(etag));
  if (comprimible || con_variantes)
    plan.cabeceras.anadir_copia("Vary", "Accept-Encoding");
  // Ranges are announced only for the plain file, the one form they are served from.
  if (!elegida) plan.cabeceras.anadir_copia("Accept-Ranges", "bytes");
  if (pieza.modificado) plan.cabeceras.anadir_valor("Last-Modified", fecha_http(pieza.modificado->segundos));

  // Decided before any body is made, so a 304 reads and compresses nothing and carries no
  // Content-Length.
  if (fresca) return listo(responder(304, std::move(plan.cabeceras)));
  if (guardada) return precomprimido(plan, pieza, *guardada, entorno.piscina, listo);
  // `en_vivo` is set only when `entorno.al_vuelo` is present, so the pointer holds here.
  if (en_vivo) return al_vuelo(std::move(plan), *en_vivo, entorno.al_vuelo->impl(), std::move(listo));
  sin_codificar(plan, leidas, lugar_etag, entorno.piscina, listo);
}

void servir_pieza(Pieza pieza, std::optional<disco::Leible> abierto, std::string_view metodo,
                  const servir::Cabeceras& pedido, std::span<const Codificacion> ofrecidas, bool permitir_al_vuelo,
                  Entorno entorno, Listo listo) {
  // `servir_abierto` relies on both being valid header values, so they are checked before anything
  // is opened.
  if (!servir::valor_valido(pieza.tipo) || !servir::valor_valido(pieza.etag)) return listo(std::nullopt);
  if (!abierto) {
    base::Descriptor fd(::open(pieza.ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    abierto.emplace();
    // The metadata comes from the open descriptor, so size and tag belong to the file being sent
    // even if the path is replaced meanwhile.
    if (!fd.valido() || ::fstat(fd.get(), &abierto->metadatos) != 0)
      return listo(sin_abrir(disco::falta_de_recursos(errno)));
    abierto->fd = std::make_shared<const base::Descriptor>(std::move(fd));
  }
  servir_abierto(std::move(*abierto), std::move(pieza), metodo, pedido, ofrecidas, permitir_al_vuelo, entorno,
                 std::move(listo));
}

void servir(disco::MundoDisco& mundo, std::string_view raiz, std::string_view ruta, std::string_view metodo,
            const servir::Cabeceras& pedido, std::span<const Codificacion> ofrecidas, Entorno entorno, Listo listo) {
  // The piece made from this file has no stored variants, so a coded answer can come only from the
  // compressor in `entorno`.
  auto abierto = mundo.abrir_archivo(raiz, ruta);
  if (!abierto) return listo(sin_abrir(mundo.sin_recursos()));
  // Type (from the table) and tag (hex digits in quotes) are valid header values as made.
  Pieza pieza{{}, std::string(tipos::tipo_de(ruta)), etag_de(abierto->metadatos), {},
              modificado_de(abierto->metadatos)};
  servir_abierto(std::move(*abierto), std::move(pieza), metodo, pedido, ofrecidas, true, entorno, std::move(listo));
}

std::optional<servir::Respuesta> sin_abrir(bool sin_recursos) {
  // An empty result means the file could not be opened for a reason other than a shortage. A
  // shortage of resources may pass, so the client is told to retry after one second.
  if (!sin_recursos) return std::nullopt;
  servir::Cabeceras cabeceras;
  cabeceras.anadir("Retry-After", "1");
  return responder(503, std::move(cabeceras));
}

}  // namespace keldo_red::archivos
