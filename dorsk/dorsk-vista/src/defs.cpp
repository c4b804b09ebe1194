/*
 * Walks a stored tree and gathers the definitions of its source files. Entries are filtered by
 * type and extension before their contents are read, and the definitions come through the
 * repository's cache, asked by blob, dialect and text. The walk keeps its own stack of decoded
 * trees, and whatever cannot be read is passed over.
 */
#include "dorsk_vista/defs.hpp"

#include <string>

#include "base/utf8.hpp"
#include "dorsk_object/objeto.hpp"
#include "dorsk_store/def_cache_store.hpp"
#include "format/grafo.hpp"

namespace dorsk_vista::defs {

namespace {

using format::grafo::TipoEntrada;

// The part after the last dot, unless that dot is the name's first character.
std::optional<std::string_view> extension(std::string_view nombre) {
  // "a.tar.gz" gives "gz", ".c" gives nothing, and "a." gives an empty extension.
  const auto punto = nombre.rfind('.');
  if (punto == std::string_view::npos || punto == 0) return std::nullopt;
  return nombre.substr(punto + 1);
}

std::string unir(std::string_view prefijo, std::string_view nombre) {
  if (prefijo.empty()) return std::string(nombre);
  std::string ruta(prefijo);
  ruta += '/';
  ruta += nombre;
  return ruta;
}

}  // namespace

void recolectar_defs_de_arbol(const base::PersistentRepo& repo, const Id& arbol, std::string_view prefijo,
                              dorsk_index::Definiciones& salida) {
  const auto fuente = repo.objetos.fuente();
  const dorsk_store::def_cache_store::KvDefCacheStore cache(repo.def_cache);
  // An explicit stack instead of recursion: stored trees may nest as deep as their sender chose.
  struct Nivel {
    // Each level owns its decoded tree, the path leading to it and the index of the next entry to
    // visit.
    format::grafo::Arbol arbol;
    std::string prefijo;
    std::size_t siguiente = 0;
  };
  std::vector<Nivel> pila;
  const auto entrar = [&](const Id& id, std::string ruta) {
    auto leido = dorsk_object::leer_arbol(fuente, id);
    // An unreadable tree adds no level, so the walk simply goes on with the parent's next entry.
    if (leido && leido->ok()) pila.push_back(Nivel{std::move(*leido).valor(), std::move(ruta)});
  };
  entrar(arbol, std::string(prefijo));
  while (!pila.empty()) {
    Nivel& nivel = pila.back();
    if (nivel.siguiente == nivel.arbol.entradas.size()) {
      pila.pop_back();
      continue;
    }
    // The index advances before a subtree is entered, so the walk resumes after that entry when
    // the subtree's level is popped.
    const format::grafo::EntradaArbol& e = nivel.arbol.entradas[nivel.siguiente++];
    std::string ruta = unir(nivel.prefijo, e.nombre);
    if (e.tipo == TipoEntrada::Subarbol) {
      const Id id = e.id;  // `entrar` may move the stack and with it `e`
      entrar(id, std::move(ruta));
      continue;
    }
    if (e.tipo != TipoEntrada::Archivo && e.tipo != TipoEntrada::Ejecutable) continue;
    const auto ext = extension(e.nombre);
    const auto dialecto = ext ? dorsk_core::parse::detect_by_extension(*ext) : std::nullopt;
    if (!dialecto) continue;
    const auto bytes = dorsk_object::leer_archivo(fuente, e.id);
    if (!bytes) continue;
    const std::string_view texto(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!::base::utf8_valido(texto)) continue;
    for (auto& d : cache.defs_de_blob(e.id, *dialecto, texto)) {
      // The cache is asked without a path, and the same blob may sit at several, so the path is
      // set here for each occurrence.
      d.ruta = ruta;
      salida.push_back(std::move(d));
    }
  }
}

}  // namespace dorsk_vista::defs
