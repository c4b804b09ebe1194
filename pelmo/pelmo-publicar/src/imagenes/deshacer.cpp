#include <algorithm>

#include "base/utf8.hpp"
#include "imagenes/texto.hpp"
#include "pelmo_publicar/imagenes.hpp"

namespace pelmo_publicar::imagenes {

namespace {

// Drops `nombre="…"` at the start of `resto` when it is there whole.
std::string_view sin_atributo(std::string_view resto, std::string_view nombre) {
  if (!resto.starts_with(nombre)) return resto;
  const std::size_t cierre = resto.find('"', nombre.size());
  if (cierre == std::string_view::npos) return resto;
  return resto.substr(cierre + 1);
}

std::string restaurar(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  for (;;) {
    const std::size_t img = texto.find(MARCA_IMG), css = texto.find(ABRE_CSS);
    if (img == std::string_view::npos && css == std::string_view::npos) break;
    if (css < img) {
      const std::size_t cierre = texto.find(CIERRA_CSS, css + ABRE_CSS.size());
      if (cierre == std::string_view::npos) break;
      r.append(texto.substr(0, css));
      texto.remove_prefix(cierre + CIERRA_CSS.size());
    } else {
      r.append(texto.substr(0, img));
      texto.remove_prefix(img + MARCA_IMG.size());
      texto = sin_atributo(texto, " srcset=\"");
      texto = sin_atributo(texto, " sizes=\"");
    }
  }
  r.append(texto);
  return r;
}

}  // namespace

void deshacer(std::vector<std::pair<std::string, std::string>>& archivos) {
  std::erase_if(archivos, [](const auto& a) { return es_variante(a.first); });
  for (auto& [ruta, contenido] : archivos) {
    if (contenido.find(MARCA_IMG) == std::string::npos && contenido.find(ABRE_CSS) == std::string::npos) continue;
    if (!base::utf8_valido(contenido)) continue;
    contenido = restaurar(contenido);
  }
}

}  // namespace pelmo_publicar::imagenes
