/*
 * Text helpers for the line readers: trimming, quoted fields, cleaned values and the split request
 * target. Returned views point into the caller's text, which must outlive them, while `limpiar`
 * and `poner_objetivo` copy what they keep.
 */
#include "lineas.hpp"

namespace foreign_weblog::detalle {

bool es_espacio(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view sin_espacios_delante(std::string_view texto) {
  while (!texto.empty() && es_espacio(texto.front())) texto.remove_prefix(1);
  return texto;
}

std::string_view recortar(std::string_view texto) {
  texto = sin_espacios_delante(texto);
  while (!texto.empty() && es_espacio(texto.back())) texto.remove_suffix(1);
  return texto;
}

std::optional<Entrecomillado> entre_comillas(std::string_view texto) {
  if (texto.empty() || texto.front() != '"') return std::nullopt;
  // An empty field is valid: for `""` the closing quote is at 1 and `campo` has length 0.
  const std::size_t cierre = texto.find('"', 1);
  if (cierre == std::string_view::npos) return std::nullopt;
  return Entrecomillado{texto.substr(1, cierre - 1), texto.substr(cierre + 1)};
}

std::optional<std::string> limpiar(std::string_view valor) {
  valor = recortar(valor);
  if (valor.empty() || valor == "-") return std::nullopt;
  return std::string(valor);
}

void poner_objetivo(std::string_view objetivo, Acceso& acceso) {
  const std::size_t pregunta = objetivo.find('?');
  // Without a "?" the position is `npos`, so `substr` takes the whole target.
  acceso.ruta = std::string(objetivo.substr(0, pregunta));
  if (pregunta == std::string_view::npos) {
    acceso.consulta.reset();
  } else {
    acceso.consulta = std::string(objetivo.substr(pregunta + 1));
  }
}

}  // namespace foreign_weblog::detalle
