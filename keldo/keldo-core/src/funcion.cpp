/*
 * Converts function requests, responses, outgoing network requests and the key-value store to and
 * from a plain binary form, and parses two small texts: a URL into its "host:port" and a list of
 * secrets. The binary form carries no field names, so each reader must take the fields in exactly
 * the order they were written. Readers stop at the first failure and return the serializer's
 * message for it.
 */
#include "keldo_core/funcion.hpp"

#include <charconv>

#include "base/binario.hpp"
#include "base/espacios.hpp"

namespace keldo_core::funcion {
namespace {

using base::binario::Escritor;
using base::binario::Lector;
using base::binario::mensaje;

// The count goes first and then name and value in turn, as leer_cabeceras expects them. Order and
// repeated names are kept.
void escribir_cabeceras(Escritor& e, const Cabeceras& cabeceras) {
  e.cuenta(cabeceras.size());
  for (const auto& [nombre, valor] : cabeceras) {
    e.texto(nombre);
    e.texto(valor);
  }
}

// Every failure of a reader is the serializer's text for where it stopped.
template <class T>
bool tomar(base::binario::Res<T> r, T& destino, std::string& error) {
  if (!r) {
    error = std::string(mensaje(r.error()));
    return false;
  }
  destino = std::move(*r);
  return true;
}

bool leer_cabeceras(Lector& l, Cabeceras& cabeceras, std::string& error) {
  std::size_t n = 0;
  // Each pair needs at least two bytes for its two lengths, so the count is held against the input
  // before reserve uses it to take memory.
  if (!tomar(l.cuenta(2), n, error)) return false;
  cabeceras.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::pair<std::string, std::string> par;
    if (!tomar(l.texto(), par.first, error) || !tomar(l.texto(), par.second, error)) return false;
    cabeceras.push_back(std::move(par));
  }
  return true;
}

}  // namespace

// The order of these calls is the format: moving or adding a field changes what the receiving side
// must read.
base::Bytes escribir_pedido(const PedidoFuncion& p) {
  Escritor e;
  e.texto(p.metodo);
  e.texto(p.host);
  e.texto(p.ruta);
  e.texto(p.consulta);
  escribir_cabeceras(e, p.cabeceras);
  e.bytes(p.cuerpo);
  e.texto(p.cliente);
  return std::move(e).datos();
}

base::Bytes escribir_respuesta(const RespuestaFuncion& r) {
  Escritor e;
  e.varint(r.estado);
  escribir_cabeceras(e, r.cabeceras);
  e.bytes(r.cuerpo);
  return std::move(e).datos();
}

base::Resultado<RespuestaFuncion, std::string> leer_respuesta(base::VistaBytes bytes) {
  Lector l(bytes);
  RespuestaFuncion r;
  std::string error;
  // The chain stops at the first reader that fails, so error holds the message for that field and
  // later fields are not read.
  if (!tomar(l.u16(), r.estado, error) || !leer_cabeceras(l, r.cabeceras, error) || !tomar(l.bytes(), r.cuerpo, error))
    return base::fallo(std::move(error));
  return r;
}

base::Resultado<PedidoRed, std::string> leer_pedido_red(base::VistaBytes bytes) {
  Lector l(bytes);
  PedidoRed p;
  std::string error;
  if (!tomar(l.texto(), p.metodo, error) || !tomar(l.texto(), p.url, error) || !leer_cabeceras(l, p.cabeceras, error) ||
      !tomar(l.bytes(), p.cuerpo, error))
    return base::fallo(std::move(error));
  return p;
}

std::optional<std::string> destino_de(std::string_view url) {
  auto minusculas = [](std::string_view t) {
    std::string s(t);
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string esquema = minusculas(url.substr(0, sep));
  // The scheme gives the default port; the empty text marks any other scheme, which is refused.
  std::string_view puerto = esquema == "http" ? "80" : esquema == "https" ? "443" : "";
  if (puerto.empty()) return std::nullopt;
  std::string_view autoridad = url.substr(sep + 3);
  autoridad = autoridad.substr(0, autoridad.find_first_of("/?#"));
  // With user data before an "@", the host would not begin where the code below looks for it, so
  // such a URL is refused.
  if (autoridad.empty() || autoridad.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host;
  if (autoridad.front() == '[') {
    const size_t cierre = autoridad.find(']');
    if (cierre == std::string_view::npos) return std::nullopt;
    // The brackets stay in the host, and the colons inside them are not taken for the port
    // separator: "[::1]:8080" splits into "[::1]" and "8080".
    host = autoridad.substr(0, cierre + 1);
    std::string_view resto = autoridad.substr(cierre + 1);
    if (resto.starts_with(':')) puerto = resto.substr(1);
  } else if (const size_t dos = autoridad.rfind(':'); dos != std::string_view::npos) {
    host = autoridad.substr(0, dos);
    puerto = autoridad.substr(dos + 1);
  } else {
    host = autoridad;
  }
  unsigned numero = 0;
  const auto [fin, ec] = std::from_chars(puerto.data(), puerto.data() + puerto.size(), numero);
  // The whole text must be a number: "80a" stops from_chars early and "casa:" leaves nothing to
  // parse, so both are refused.
  if (puerto.empty() || ec != std::errc() || fin != puerto.data() + puerto.size() || numero > 65535)
    return std::nullopt;
  return minusculas(host) + ":" + std::to_string(numero);
}

// Reads one "name=value" per line, skipping blank lines, lines that begin with "#" and lines
// without "=". When a name is repeated, the last value wins.
std::map<std::string, std::string> leer_secretos(std::string_view texto) {
  std::map<std::string, std::string> secretos;
  while (!texto.empty()) {
    const size_t salto = texto.find('\n');
    std::string_view linea = texto.substr(0, salto);
    texto = salto == std::string_view::npos ? std::string_view() : texto.substr(salto + 1);
    if (linea.ends_with('\r')) linea.remove_suffix(1);
    linea = base::recortar_espacios(linea);
    if (linea.empty() || linea.front() == '#') continue;
    // Only the first "=" separates, so "a=b=c" gives the name "a" and the value "b=c".
    const size_t igual = linea.find('=');
    if (igual == std::string_view::npos) continue;
    secretos.insert_or_assign(std::string(base::recortar_espacios(linea.substr(0, igual))),
                              std::string(base::recortar_espacios(linea.substr(igual + 1))));
  }
  return secretos;
}


// Keys and values are written as raw bytes, not as text, so they may hold any content.
base::Resultado<base::Bytes, std::string> codificar_almacen(const Almacen& almacen) {
  base::binario::Escritor e;
  e.cuenta(almacen.size());
  for (const auto& [clave, valor] : almacen) {
    e.bytes(clave);
    e.bytes(valor);
  }
  return std::move(e).datos();
}

base::Resultado<Almacen, std::string> decodificar_almacen(base::VistaBytes bytes) {
  using base::binario::mensaje;
  base::binario::Lector l(bytes);
  // Each entry takes at least two bytes (two empty lengths), so a hostile count is refused
  // before it drives the loop.
  auto n = l.cuenta(2);
  if (!n) return base::fallo(std::string(mensaje(n.error())));
  Almacen almacen;
  for (std::size_t i = 0; i < *n; ++i) {
    auto clave = l.bytes();
    if (!clave) return base::fallo(std::string(mensaje(clave.error())));
    auto valor = l.bytes();
    if (!valor) return base::fallo(std::string(mensaje(valor.error())));
    // If a key occurs twice in the input, the later value replaces the earlier one.
    almacen.insert_or_assign(std::move(*clave), std::move(*valor));
  }
  return almacen;
}

}  // namespace keldo_core::funcion
