/*
 * Turns TOML source into a table of values or a flat map of texts; a `Falla` thrown while parsing
 * or converting is caught here and returned as error text framed against the same source.
 */
#include "lectura_toml.hpp"

#include "lectura_tipada.hpp"

namespace pelmo_core::lectura {

base::Resultado<modelo::Tabla, std::string> tabla(std::string_view fuente) {
  try {
    return a_tabla(analizar(fuente));
  } catch (const Falla& f) {
    return base::fallo(texto_error(f, fuente));
  }
}

base::Resultado<std::map<std::string, std::string, std::less<>>, std::string> textos(std::string_view fuente) {
  try {
    std::map<std::string, std::string, std::less<>> mapa_textos;
    // The parsed table is a temporary that lives until this full expression ends, so the nodes
    // given to the callback stay valid throughout.
    mapa(analizar(fuente), [&](const std::string& clave, const ::toml::node& v) { mapa_textos[clave] = texto(v); });
    return mapa_textos;
  } catch (const Falla& f) {
    return base::fallo(texto_error(f, fuente));
  }
}

}  // namespace pelmo_core::lectura

namespace pelmo_core::modelo {

base::Resultado<Tabla, std::string> leer_documento(std::string_view texto) { return lectura::tabla(texto); }

}  // namespace pelmo_core::modelo
