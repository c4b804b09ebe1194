/*
 * Turns a frame into plain bytes and back, before compression and after decompression. `codificar`
 * writes the base time, the privacy byte, the table of texts and then the rows, which refer to
 * texts by position; `decodificar` walks the same order. Nothing in the bytes names a field, so
 * the two sides must agree on order and width, and changing either makes existing logs unreadable.
 * The `v1` flag on both sides covers the old rows. The first read that fails ends the decoding
 * with its error.
 */
#include "tramos_codigo.hpp"

namespace keldo_red::tramos {
namespace bin = base::binario;

namespace {

// The presence flag comes first, then the family (0 for IPv4, 1 for IPv6), then 4 or 16 octets
// with no length, since the family already tells it.
void ip(bin::Escritor& e, const std::optional<acceso::Ip>& v) {
  e.opcion(v.has_value());
  if (!v) return;
  e.variante(v->v6 ? 1 : 0);
  e.fijo(base::VistaBytes(v->octetos.data(), v->v6 ? 16 : 4));
}

void indice(bin::Escritor& e, const std::optional<std::uint32_t>& v) {
  e.opcion(v.has_value());
  if (v) e.varint(*v);
}

// Evaluates a read, returns its error from the enclosing function, or else declares `var` with the
// value. It expands to several statements, so it cannot be the unbraced body of an `if`.
#define PROBAR(var, expr)            \
  auto var##_r = (expr);             \
  if (!var##_r) return base::fallo(var##_r.error()); \
  auto var = *var##_r

bin::Res<std::optional<acceso::Ip>> leer_ip(bin::Lector& l) {
  PROBAR(hay, l.opcion());
  if (!hay) return std::optional<acceso::Ip>();
  PROBAR(variante, l.variante(2));
  acceso::Ip ip;
  ip.v6 = variante == 1;
  PROBAR(octetos, l.fijo(ip.v6 ? 16 : 4));
  std::copy(octetos.begin(), octetos.end(), ip.octetos.begin());
  return std::optional<acceso::Ip>(ip);
}

bin::Res<std::optional<std::uint32_t>> leer_indice(bin::Lector& l) {
  PROBAR(hay, l.opcion());
  if (!hay) return std::optional<std::uint32_t>();
  PROBAR(v, l.u32());
  return std::optional<std::uint32_t>(v);
}

// Reads the fields in the exact order `codificar` writes them. With every option absent and every
// number small, an old row takes 19 bytes, one per field; a new mandatory field would raise that
// minimum, which `decodificar` passes to `cuenta`.
bin::Res<Asiento> leer_asiento(bin::Lector& l, bool v1) {
  Asiento a;
  PROBAR(ms, l.u32());
  PROBAR(ip, leer_ip(l));
  PROBAR(cliente, leer_ip(l));
  PROBAR(puerto, l.u16());
  PROBAR(proto, l.byte());
  PROBAR(metodo, l.u32());
  PROBAR(sitio, l.u32());
  PROBAR(host, l.u32());
  PROBAR(uri, l.u32());
  PROBAR(agente, leer_indice(l));
  PROBAR(referente, leer_indice(l));
  PROBAR(hay_tls, l.opcion());
  if (hay_tls) {
    PROBAR(protocolo, l.u32());
    PROBAR(nombre, l.u32());
    a.tls.emplace(protocolo, nombre);
  }
  PROBAR(duracion_us, l.u64());
  PROBAR(tamano, l.u64());
  PROBAR(estado, l.u16());
  PROBAR(tipo, leer_indice(l));
  PROBAR(ruta, leer_indice(l));
  PROBAR(terminal, l.u32());
  PROBAR(destino, leer_indice(l));
  // `ja4` comes last in the row, so the old layout is the new one cut short.
  if (!v1) {
    PROBAR(ja4, leer_indice(l));
    a.ja4 = ja4;
  }
  a.ms = ms, a.ip = ip, a.cliente = cliente, a.puerto = puerto, a.proto = proto;
  a.metodo = metodo, a.sitio = sitio, a.host = host, a.uri = uri;
  a.agente = agente, a.referente = referente, a.duracion_us = duracion_us, a.tamano = tamano;
  a.estado = estado, a.tipo = tipo, a.ruta = ruta, a.terminal = terminal, a.destino = destino;
  return a;
}

}  // namespace

base::Bytes codificar(const Tramo& t, bool v1) {
  bin::Escritor e;
  e.varint(t.base_ms);
  e.byte(t.privacidad);
  e.cuenta(t.textos.size());
  for (const std::string& texto : t.textos) e.texto(texto);
  e.cuenta(t.filas.size());
  for (const Asiento& a : t.filas) {
    e.varint(a.ms);
    ip(e, a.ip);
    ip(e, a.cliente);
    e.varint(a.puerto);
    e.byte(a.proto);
    e.varint(a.metodo);
    e.varint(a.sitio);
    e.varint(a.host);
    e.varint(a.uri);
    indice(e, a.agente);
    indice(e, a.referente);
    e.opcion(a.tls.has_value());
    if (a.tls) {
      e.varint(a.tls->first);
      e.varint(a.tls->second);
    }
    e.varint(a.duracion_us);
    e.varint(a.tamano);
    e.varint(a.estado);
    indice(e, a.tipo);
    indice(e, a.ruta);
    e.varint(a.terminal);
    indice(e, a.destino);
    if (!v1) indice(e, a.ja4);
  }
  return std::move(e).datos();
}

// Positions are not checked against the table here; `como_linea` deals with those out of range.
bin::Res<Tramo> decodificar(base::VistaBytes datos, bool v1) {
  bin::Lector l(datos);
  Tramo t;
  PROBAR(base_ms, l.u64());
  PROBAR(privacidad, l.byte());
  t.base_ms = base_ms;
  t.privacidad = privacidad;
  // Even an empty text takes one byte, that of its length.
  PROBAR(n_textos, l.cuenta(1));
  t.textos.reserve(n_textos);
  for (std::size_t i = 0; i < n_textos; ++i) {
    PROBAR(texto, l.texto());
    t.textos.push_back(std::move(texto));
  }
  // A row takes at least 19 bytes.
  PROBAR(n_filas, l.cuenta(19));
  t.filas.reserve(n_filas);
  for (std::size_t i = 0; i < n_filas; ++i) {
    PROBAR(fila, leer_asiento(l, v1));
    t.filas.push_back(fila);
  }
  // The writer encodes exactly one frame: bytes after it are damage, or padding that inflates.
  if (auto fin = l.terminar(); !fin) return base::fallo(fin.error());
  if (v1) return de_v1(TramoV1{std::move(t)});
  return t;
}

#undef PROBAR

}  // namespace keldo_red::tramos
