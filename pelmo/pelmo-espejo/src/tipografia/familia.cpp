// One font family replaced by another across a mirror.
#include <algorithm>

#include "lectura.hpp"
#include "pelmo_espejo/espejo.hpp"
#include "pelmo_espejo/tipografia.hpp"

namespace pelmo_espejo::tipografia {

namespace {

// Bare when CSS reads it as one identifier; quoted otherwise.
std::string escrito(std::string_view nuevo) {
  // Lato stays bare, while "Open Sans" for its space and "3Dumb" for its leading digit are quoted.
  const bool ident =
      !nuevo.empty() && !(nuevo[0] >= '0' && nuevo[0] <= '9') && std::all_of(nuevo.begin(), nuevo.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      });
  return ident ? std::string(nuevo) : "\"" + std::string(nuevo) + "\"";
}

}  // namespace

// Copies the text in stretches: hecho marks the end of what has been consumed, and each match
// appends the untouched text before it and then the new name. The count covers replaced tokens.
std::pair<std::string, std::size_t> reemplazar(std::string_view ruta, std::string_view texto, std::string_view viejo,
                                               std::string_view nuevo) {
  const std::string buscado = clave(viejo);
  std::string r;
  r.reserve(texto.size());
  std::size_t hecho = 0, n = 0;
  for (const Token& k : tokens_de(ruta, texto)) {
    // Names inside @font-face declare a font rather than use one, so they stay. A token starting
    // before hecho overlaps one already replaced.
    if (k.en_font_face || k.inicio < hecho || clave(k.nombre) != buscado) continue;
    r.append(texto.substr(hecho, k.inicio - hecho));
    const char primera = texto[k.inicio];
    if (primera == '"' || primera == '\'') {
      // The token's own quote character is kept, so 'Lato' becomes 'Inter' and quoting around it,
      // as in a style attribute, is not upset.
      r += primera;
      r += nuevo;
      r += primera;
    } else if (!nuevo.empty()) {
      r += escrito(nuevo);
    }
    hecho = k.fin;
    ++n;
  }
  r.append(texto.substr(hecho));
  return {std::move(r), n};
}

base::Resultado<paleta::Cambiado, ErrorES> cambiar_familia(const std::filesystem::path& raiz, std::string_view viejo,
                                                           std::string_view nuevo, const AntesDeEscribir& antes) {
  paleta::Cambiado c;
  if (viejo == nuevo) return c;
  for (const auto& [ruta, camino] : archivos(raiz, std::nullopt)) {
    if (!es_de_estilo(ruta)) continue;
    const auto texto = leer_utf8(camino);
    if (!texto) continue;
    auto [nuevo_texto, n] = reemplazar(ruta, *texto, viejo, nuevo);
    // A token can match by its key and already be spelled like the new name, so equal text is
    // neither written nor counted.
    if (n == 0 || nuevo_texto == *texto) continue;
    if (auto r = reescribir(raiz, camino, ruta, *texto, nuevo_texto, antes); !r)
      return base::fallo(std::move(r).error());
    c.rutas.push_back(ruta);
    c.reemplazos += n;
  }
  return c;
}

}  // namespace pelmo_espejo::tipografia
