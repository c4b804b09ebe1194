// The mirror's reference lint: every page's local links and embedded resources looked up in
// the folder, each distinct path once per page.
#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_set>

#include "base/archivo.hpp"
#include "base/espacios.hpp"
#include "base/paralelo.hpp"
#include "base/utf8.hpp"
#include "pelmo_espejo/dom.hpp"
#include "pelmo_espejo/espejo.hpp"

namespace pelmo_espejo {

namespace {

// A scheme: letters first, then letters, digits, "+", "-", ".", up to the first ":".
bool tiene_esquema(std::string_view ref) {
  const std::size_t dos_puntos = ref.find(':');
  if (dos_puntos == std::string_view::npos || dos_puntos == 0) return false;
  const std::string_view e = ref.substr(0, dos_puntos);
  if (!std::isalpha(static_cast<unsigned char>(e.front()))) return false;
  for (char c : e)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decodificar(std::string_view s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      r += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return base::utf8_reparado(r);
}

// The page's references: those already read, or those of the file (none when it cannot be
// read, is too large or is not UTF-8).
std::vector<std::string> referencias_de(const std::filesystem::path& archivo, const Referencias& leidas) {
  if (const auto l = leidas.find(archivo.native()); l != leidas.end()) return l->second;
  std::vector<std::string> refs;
  const auto bytes = base::leer_archivo_regular(archivo, base::kTopeArchivoDeSitio);
  if (!bytes) return refs;
  const std::string_view texto(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (base::utf8_valido(texto)) dom::referencias::ir(*dom::parsear(texto), refs);
  return refs;
}

}  // namespace

std::vector<pelmo_core::Defecto> lint(const std::filesystem::path& raiz, const Referencias& leidas) {
  // Pages are read on every CPU, each into its own list of references to look up; then every
  // distinct route is looked up once (pages of a site share most of theirs), on every CPU too;
  // the defects are joined in page order.
  struct Buscada {
    std::string ref;                    // as written, trimmed
    std::optional<std::string> destino;  // none when it climbs above the root
  };
  const std::vector<Entrada> todas = paginas(raiz);
  std::vector<std::vector<Buscada>> por_pagina(todas.size());
  base::en_paralelo(todas.size(), 0, [&](std::size_t i) {
    const std::string& ruta = todas[i].first;
    std::unordered_set<std::string> vistos;
    for (const std::string& ref : referencias_de(todas[i].second, leidas)) {
      const std::string_view r = base::recortar_espacios(ref);
      if (r.empty() || r.starts_with('#') || r.starts_with("//") || tiene_esquema(r)) continue;
      const std::string camino = decodificar(r.substr(0, r.find_first_of("?#")));
      if (camino.empty() || !vistos.insert(camino).second) continue;
      por_pagina[i].push_back({std::string(r), resolver(ruta, camino)});
    }
  });
  std::vector<std::string> rutas;
  for (const auto& buscadas : por_pagina)
    for (const Buscada& b : buscadas)
      if (b.destino) rutas.push_back(*b.destino);
  std::sort(rutas.begin(), rutas.end());
  rutas.erase(std::unique(rutas.begin(), rutas.end()), rutas.end());
  std::vector<char> hay(rutas.size());
  base::en_paralelo(rutas.size(), 0, [&](std::size_t k) { hay[k] = archivo_de(raiz, rutas[k]).has_value(); });
  std::vector<pelmo_core::Defecto> defectos;
  for (std::size_t i = 0; i < todas.size(); ++i) {
    const std::string& ruta = todas[i].first;
    for (const Buscada& b : por_pagina[i]) {
      if (b.destino && hay[std::lower_bound(rutas.begin(), rutas.end(), *b.destino) - rutas.begin()]) continue;
      defectos.push_back(pelmo_core::Defecto::aviso(ruta.substr(ruta.find_first_not_of('/')), std::nullopt,
                                                    pelmo_core::Mensaje("pelmo-def-broken-ref", {{"ref", b.ref}})));
    }
  }
  return defectos;
}

}  // namespace pelmo_espejo
