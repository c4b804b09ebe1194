// The writing side of binary frames and the row-to-record conversion of the reading side.
#include "keldo_red/tramos.hpp"

#include <zstd.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "acceso_utf8.hpp"
#include "base/binario.hpp"
#include "base/utf8.hpp"
#include "tramos_codigo.hpp"

namespace keldo_red::tramos {
namespace {

// The most one encoded row takes besides its texts (every field at its widest).
constexpr std::size_t kPesoFila = 160;

// The position of each name is the code stored in a row, so reordering the list would change the
// meaning of frames already written.
constexpr std::string_view kProtos[] = {"HTTP/1.0", "HTTP/1.1", "HTTP/2.0", "HTTP/3.0"};

// Any other text, the empty one included, is stored as 1, that is HTTP/1.1.
std::uint8_t codigo_proto(std::string_view proto) {
  if (proto == kProtos[0]) return 0;
  if (proto == kProtos[2]) return 2;
  if (proto == kProtos[3]) return 3;
  return 1;
}

// Rounded half away from zero and saturated: negative or NaN gives 0.
std::uint64_t saturado(double v) {
  // Written as a negation because every comparison with NaN is false, so NaN leaves here too.
  if (!(v > 0.0)) return 0;
  const double r = std::round(v);
  // The bound is 2^64, which a double holds exactly while the integer maximum does not. Casting a
  // value at or past it would be undefined behaviour.
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

// An absent text stays absent rather than becoming empty, so the two remain distinct in the row.
std::optional<std::string> propio(const std::optional<std::string_view>& t) {
  if (!t) return std::nullopt;
  return acceso::utf8_limpio(*t);
}

// The view points into `t`, so it holds only while that string lives unchanged.
std::optional<std::string_view> vista(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  return std::string_view(*t);
}

// The privacy rule works on text, so the address is cut as text and then parsed back into octets.
// No text means no address is stored.
std::optional<acceso::Ip> guardada(const acceso::Ip& ip, acceso::Privacidad privacidad) {
  auto texto = acceso::truncar(ip, privacidad);
  if (!texto) return std::nullopt;
  return acceso::Ip::leer(*texto);
}

}  // namespace

// Copies the texts of a record that only borrows them, so the result can outlive the request. Each
// text is cleaned to UTF-8 here, and the protocol is narrowed to one of the four known names, so
// an unknown one becomes HTTP/1.1.
LineaPropia LineaPropia::de(const acceso::Linea& l) {
  using acceso::utf8_limpio;
  LineaPropia p;
  p.ruta = l.ruta;
  p.sitio = utf8_limpio(l.sitio);
  p.metodo = utf8_limpio(l.metodo);
  p.host = utf8_limpio(l.host);
  p.uri = utf8_limpio(l.uri);
  p.terminal = utf8_limpio(l.terminal);
  p.agente = propio(l.agente);
  p.referente = propio(l.referente);
  p.ja4 = propio(l.ja4);
  p.tipo = propio(l.tipo);
  p.destino = propio(l.destino);
  if (l.tls) p.tls.emplace(utf8_limpio(l.tls->first), utf8_limpio(l.tls->second));
  p.remoto = l.remoto;
  p.proto = kProtos[codigo_proto(l.proto)];
  p.ts = l.ts;
  p.duracion = l.duracion;
  p.tamano = l.tamano;
  p.estado = l.estado;
  p.cliente = l.cliente;
  return p;
}

// The record returned borrows its texts from this object: it must not outlive it, nor be used
// after the object changes.
acceso::Linea LineaPropia::linea() const {
  acceso::Linea l;
  l.ruta = ruta;
  l.remoto = remoto;
  l.sitio = sitio;
  l.proto = proto;
  l.metodo = metodo;
  l.host = host;
  l.uri = uri;
  l.terminal = terminal;
  l.ts = ts;
  l.agente = vista(agente);
  l.referente = vista(referente);
  if (tls) l.tls.emplace(tls->first, tls->second);
  l.ja4 = vista(ja4);
  l.duracion = duracion;
  l.tamano = tamano;
  l.tipo = vista(tipo);
  l.destino = vista(destino);
  l.estado = estado;
  l.cliente = cliente;
  return l;
}

// An estimate from above of what this row adds to a frame, as if none of its texts were shared
// with other rows. An optional text counts 5 bytes beyond its length when present and nothing when
// absent: an agent of 20 bytes adds 25.
std::size_t LineaPropia::peso() const {
  auto largo = [](const std::optional<std::string>& t) { return t ? t->size() + 5 : 0; };
  std::size_t n = kPesoFila + sitio.size() + metodo.size() + host.size() + uri.size() + terminal.size();
  n += largo(agente) + largo(referente) + largo(ja4) + largo(tipo) + largo(destino);
  if (tls) n += tls->first.size() + tls->second.size() + 10;
  return n;
}

Armador::Armador(acceso::Privacidad privacidad) : privacidad_(privacidad) {
  tramo_.privacidad = static_cast<std::uint8_t>(privacidad);
}

// Returns the position of `texto` in the frame's table, adding it on first sight, so a host
// repeated over a thousand rows is stored once. The positions in `indice_` must match
// `tramo_.textos`, so both grow together here and are emptied together in `cerrar`.
std::uint32_t Armador::idx(std::string_view texto) {
  if (auto it = indice_.find(texto); it != indice_.end()) return it->second;
  // Frames hold UTF-8 only; rows made through `LineaPropia` are clean already.
  std::string propio = base::utf8_valido(texto) ? std::string(texto) : acceso::utf8_limpio(texto);
  // Cleaning may turn a new text into one already in the table, so it is looked up again before a
  // second copy is added.
  if (propio != texto) {
    if (auto it = indice_.find(propio); it != indice_.end()) return it->second;
  }
  const auto n = static_cast<std::uint32_t>(tramo_.textos.size());
  peso_ += propio.size() + 5;
  tramo_.textos.push_back(propio);
  indice_.emplace(std::move(propio), n);
  return n;
}

// Turns a record into a row of numbers, with its texts replaced by table positions. The first row
// fixes the frame's base time and later ones keep their distance from it: with a base of 5000 ms,
// a record at 7250 ms stores 2250. One older than the base keeps the default offset.
void Armador::agregar(const acceso::Linea& l) {
  const std::uint64_t m = saturado(l.ts * 1000.0);
  Asiento a;
  if (tramo_.filas.empty()) {
    tramo_.base_ms = m;
  } else if (m >= tramo_.base_ms) {
    // The offset has 32 bits, so it stops at its maximum, about 49.7 days after the base.
    a.ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(m - tramo_.base_ms, 4294967295u));
  }
  a.ip = guardada(l.remoto.ip, privacidad_);
  a.cliente = guardada(l.cliente, privacidad_);
  // The port is kept only under full privacy; otherwise it is stored as 0.
  a.puerto = privacidad_ == acceso::Privacidad::Full ? l.remoto.puerto : 0;
  a.proto = codigo_proto(l.proto);
  a.metodo = idx(l.metodo);
  a.sitio = idx(l.sitio);
  a.host = idx(l.host);
  a.uri = idx(l.uri);
  if (l.agente) a.agente = idx(*l.agente);
  if (l.referente) a.referente = idx(*l.referente);
  if (l.tls) {
    // A statement of its own because the order in which arguments are evaluated is unspecified:
    // the protocol thus enters the table before the name in every build.
    const std::uint32_t protocolo = idx(l.tls->first);
    a.tls.emplace(protocolo, idx(l.tls->second));
  }
  if (l.tipo) a.tipo = idx(*l.tipo);
  a.terminal = idx(l.terminal);
  if (l.destino) a.destino = idx(*l.destino);
  if (l.ja4) a.ja4 = idx(*l.ja4);
  a.duracion_us = saturado(l.duracion * 1000000.0);
  a.tamano = l.tamano;
  a.estado = l.estado;
  if (l.ruta) a.ruta = static_cast<std::uint32_t>(*l.ruta);
  tramo_.filas.push_back(a);
  peso_ += kPesoFila;
}

// Takes the gathered rows, encodes and compresses them, and returns a whole frame: magic, payload
// length, payload. The state is reset before anything can fail, so after an error those rows are
// gone and the next `agregar` starts a new frame.
base::Resultado<base::Bytes, ErrorTramo> Armador::cerrar() {
  // The fresh frame has no rows, which is what makes the next record set a new base time; its
  // privacy byte must be set again.
  Tramo tramo = std::exchange(tramo_, Tramo{});
  tramo_.privacidad = static_cast<std::uint8_t>(privacidad_);
  indice_.clear();
  peso_ = 0;
  const base::Bytes crudo = codificar(tramo);
  if (crudo.size() > kCrudoMaximo) return base::fallo(ErrorTramo{ErrorTramo::Tipo::Otro, "marco desmedido"});
  const std::size_t cota = ZSTD_compressBound(crudo.size());
  base::Bytes salida(8 + cota);
  const std::size_t n = ZSTD_compress(salida.data() + 8, cota, crudo.data(), crudo.size(), 3);
  if (ZSTD_isError(n)) return base::fallo(ErrorTramo{ErrorTramo::Tipo::Otro, ZSTD_getErrorName(n)});
  if (n > kPayloadMaximo) return base::fallo(ErrorTramo{ErrorTramo::Tipo::Otro, "marco desmedido"});
  std::memcpy(salida.data(), "KLD2", 4);
  // Length in little-endian order, whatever the machine: 300 is written as 2C 01 00 00.
  // `Lector::siguiente` reads it back the same way.
  for (int i = 0; i < 4; ++i) salida[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  salida.resize(8 + n);
  return salida;
}

// Old rows carry no `ja4`, so it is left absent in each of them.
Tramo de_v1(TramoV1 viejo) {
  for (Asiento& a : viejo.tramo.filas) a.ja4.reset();
  return std::move(viejo.tramo);
}

// The record returned borrows its texts from `tramo`, which must outlive it.
acceso::Linea como_linea(const Tramo& tramo, const Asiento& f) {
  auto texto = [&](std::uint32_t i) -> std::string_view {
    // A position outside the table, possible in a damaged frame, reads as an empty text instead of
    // going past the end.
    return i < tramo.textos.size() ? std::string_view(tramo.textos[i]) : std::string_view();
  };
  auto opcional = [&](const std::optional<std::uint32_t>& i) -> std::optional<std::string_view> {
    if (!i) return std::nullopt;
    return texto(*i);
  };
  acceso::Linea l;
  l.ts = static_cast<double>(tramo.base_ms + f.ms) / 1000.0;
  l.remoto.ip = f.ip.value_or(acceso::Ip{});
  l.remoto.puerto = f.puerto;
  // A row without a client address falls back on the peer's, itself a default address if that is
  // absent too.
  l.cliente = f.cliente.value_or(l.remoto.ip);
  l.proto = f.proto < 4 ? kProtos[f.proto] : kProtos[1];
  l.metodo = texto(f.metodo);
  l.sitio = texto(f.sitio);
  l.host = texto(f.host);
  l.uri = texto(f.uri);
  l.terminal = texto(f.terminal);
  l.agente = opcional(f.agente);
  l.referente = opcional(f.referente);
  l.tipo = opcional(f.tipo);
  l.destino = opcional(f.destino);
  l.ja4 = opcional(f.ja4);
  if (f.tls) l.tls.emplace(texto(f.tls->first), texto(f.tls->second));
  l.duracion = static_cast<double>(f.duracion_us) / 1000000.0;
  l.tamano = f.tamano;
  l.estado = f.estado;
  if (f.ruta) l.ruta = *f.ruta;
  return l;
}

std::string mensaje(const ErrorTramo& e) { return e.texto; }

}  // namespace keldo_red::tramos
