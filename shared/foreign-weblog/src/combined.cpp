// Combined and common lines of nginx and Apache:
//   [vhost ]ip ident user [date] "request" status size ["referer" ["agent"]]
#include <algorithm>
#include <charconv>
#include <vector>

#include "lineas.hpp"

namespace foreign_weblog::detalle {
namespace {

// The text up to the next single space, which must be there; `resto` moves past it.
std::optional<std::string_view> hasta_espacio(std::string_view& resto) {
  const std::size_t espacio = resto.find(' ');
  if (espacio == std::string_view::npos) return std::nullopt;
  const std::string_view campo = resto.substr(0, espacio);
  resto = sin_espacios_delante(resto.substr(espacio + 1));
  return campo;
}

template <class N>
std::optional<N> numero(std::string_view texto) {
  if (texto.empty() || !std::all_of(texto.begin(), texto.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  N valor{};
  const auto [fin, error] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
  if (error != std::errc{} || fin != texto.data() + texto.size()) return std::nullopt;
  return valor;
}

// A leading token is a virtual host when it looks like a name: a dot, a letter, no colon.
// IPv4 addresses have no letter and IPv6 addresses have colons.
bool parece_host(std::string_view token) {
  const bool letra = std::any_of(token.begin(), token.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  return letra && token.find('.') != std::string_view::npos && token.find(':') == std::string_view::npos;
}

// The request field's words, split at whitespace.
std::vector<std::string_view> palabras(std::string_view texto) {
  std::vector<std::string_view> lista;
  while (!(texto = sin_espacios_delante(texto)).empty()) {
    std::size_t fin = 0;
    while (fin < texto.size() && !es_espacio(texto[fin])) ++fin;
    lista.push_back(texto.substr(0, fin));
    texto.remove_prefix(fin);
  }
  return lista;
}

}  // namespace

std::optional<Acceso> parsear_combined(std::string_view linea) {
  Acceso acceso;
  std::string_view resto = linea;
  if (const std::size_t espacio = resto.find(' ');
      espacio != std::string_view::npos && parece_host(resto.substr(0, espacio))) {
    acceso.host = std::string(resto.substr(0, espacio));
    resto.remove_prefix(espacio + 1);
  }

  const auto ip = hasta_espacio(resto);
  if (!ip || !hasta_espacio(resto) /* identity */ || !hasta_espacio(resto) /* user */) return std::nullopt;
  acceso.ip = std::string(*ip);

  if (resto.empty() || resto.front() != '[') return std::nullopt;
  const std::size_t cierre = resto.find(']');
  if (cierre == std::string_view::npos) return std::nullopt;
  const auto ts = parsear_fecha(resto.substr(1, cierre - 1));
  if (!ts) return std::nullopt;
  acceso.ts = *ts;
  resto = sin_espacios_delante(resto.substr(cierre + 1));

  const auto pedido = entre_comillas(resto);
  if (!pedido) return std::nullopt;
  const auto partes = palabras(pedido->campo);
  if (partes.empty()) return std::nullopt;
  acceso.metodo = std::string(partes[0]);
  poner_objetivo(partes.size() > 1 ? partes[1] : std::string_view{}, acceso);
  resto = sin_espacios_delante(pedido->resto);

  const auto estado = hasta_espacio(resto);
  const auto estado_num = estado ? numero<std::uint16_t>(*estado) : std::nullopt;
  if (!estado_num) return std::nullopt;
  acceso.estado = *estado_num;

  const std::size_t fin_tamano = std::min(resto.find(' '), resto.size());
  const std::string_view tamano = resto.substr(0, fin_tamano);
  resto = sin_espacios_delante(resto.substr(fin_tamano));
  if (tamano != "-") {
    const auto bytes = numero<std::uint64_t>(tamano);
    if (!bytes) return std::nullopt;
    acceso.bytes = *bytes;
  }

  if (const auto referer = entre_comillas(resto)) {
    acceso.referer = limpiar(referer->campo);
    if (const auto agente = entre_comillas(sin_espacios_delante(referer->resto))) {
      acceso.agente = limpiar(agente->campo);
    }
  }
  return acceso;
}

}  // namespace foreign_weblog::detalle
