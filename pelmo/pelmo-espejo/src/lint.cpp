// The mirror's reference lint: every page's local links and embedded resources looked up in
// the folder, each distinct path once per page.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <mutex>
#include <unordered_map>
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

// The references of a page that `leidas` does not hold, read from its file: none when it cannot
// be read, is too large or is not UTF-8.
std::vector<std::string> referencias_del_archivo(const std::filesystem::path& archivo) {
  std::vector<std::string> refs;
  const auto bytes = base::leer_archivo_regular(archivo, base::kTopeArchivoDeSitio);
  if (!bytes) return refs;
  const std::string_view texto(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (base::utf8_valido(texto)) dom::referencias::ir(*dom::parsear(texto), refs);
  return refs;
}

}  // namespace

bool referencia_local(std::string_view ref) {
  const std::string_view r = base::recortar_espacios(ref);
  return !r.empty() && !r.starts_with('#') && !r.starts_with('?') && !r.starts_with("//") && !tiene_esquema(r);
}

std::vector<pelmo_core::Defecto> lint(const std::filesystem::path& raiz, const Referencias& leidas) {
  // Pages are read on every CPU; each keeps its own defects, joined in page order after. The
  // pages of a site share most of their routes, so each route is looked up in the folder once.
  const std::vector<Entrada> todas = paginas(raiz);
  std::vector<std::vector<pelmo_core::Defecto>> por_pagina(todas.size());
  std::mutex m;
  std::unordered_map<std::string, bool> hay;
  const auto existe = [&](const std::string& destino) {
    {
      std::lock_guard l(m);
      if (const auto h = hay.find(destino); h != hay.end()) return h->second;
    }
    const bool si = archivo_de(raiz, destino).has_value();
    std::lock_guard l(m);
    hay.emplace(destino, si);
    return si;
  };
  base::en_paralelo(todas.size(), 0, [&](std::size_t i) {
    const auto& [ruta, archivo] = todas[i];
    const auto leida = leidas.find(archivo.native());
    const std::vector<std::string> leidas_aqui = leida == leidas.end() ? referencias_del_archivo(archivo) : std::vector<std::string>();
    const std::vector<std::string>& refs = leida == leidas.end() ? leidas_aqui : leida->second;
    std::unordered_set<std::string> vistos;
    for (const std::string& ref : refs) {
      if (!referencia_local(ref)) continue;
      const std::string_view r = base::recortar_espacios(ref);
      const std::string camino = decodificar(r.substr(0, r.find_first_of("?#")));
      if (!vistos.insert(camino).second) continue;
      const auto destino = resolver(ruta, camino);
      if (destino && existe(*destino)) continue;
      por_pagina[i].push_back(pelmo_core::Defecto::aviso(ruta.substr(ruta.find_first_not_of('/')), std::nullopt,
                                                         pelmo_core::Mensaje("pelmo-def-broken-ref", {{"ref", std::string(r)}})));
    }
  });
  std::vector<pelmo_core::Defecto> defectos;
  for (auto& d : por_pagina) std::move(d.begin(), d.end(), std::back_inserter(defectos));
  return defectos;
}

}  // namespace pelmo_espejo
