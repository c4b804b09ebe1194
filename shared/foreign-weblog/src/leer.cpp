/*
 * Splits a log at its newlines and gives each non-blank line to one reader, chosen by whether its
 * first visible character is "{".
 */
#include "lineas.hpp"

namespace foreign_weblog {

Lectura leer(std::string_view texto) {
  Lectura lectura;
  // A final "\n" adds no blank line, because nothing is left after it: "a\n" is one line.
  while (!texto.empty()) {
    const std::size_t salto = texto.find('\n');
    std::string_view linea = texto.substr(0, salto);
    if (salto == std::string_view::npos) {
      texto = {};  // a last line without "\n" keeps even a final "\r"
    } else {
      texto.remove_prefix(salto + 1);
      if (linea.ends_with('\r')) linea.remove_suffix(1);
    }

    const std::string_view visible = detalle::sin_espacios_delante(linea);
    if (visible.empty()) {
      ++lectura.vacias;
      continue;
    }
    auto acceso = visible.front() == '{' ? detalle::parsear_json(linea) : detalle::parsear_combined(linea);
    if (acceso) {
      lectura.accesos.push_back(std::move(*acceso));
    } else {
      ++lectura.ilegibles;
    }
  }
  return lectura;
}

}  // namespace foreign_weblog
