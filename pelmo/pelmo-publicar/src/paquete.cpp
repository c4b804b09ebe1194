/*
 * Turns a projected site into packages and publishes one into a store on disk. Both package
 * builders go through one shared helper that converts pages into package entries: the public one
 * takes the site's pages, the members one takes the members' pages under a derived tree name. A
 * separate comparison lists which paths a new package adds, changes or removes against a current
 * manifest. Failures come back as results, and store errors are flattened to text when publishing.
 */
#include "pelmo_publicar/paquete.hpp"

#include "base/codificacion.hpp"
#include "keldo_arbol/almacen.hpp"

namespace pelmo_publicar {

namespace {

using keldo_arbol::paquete::Fuente;
using keldo_arbol::paquete::Opciones;

// A page with an archivo is passed on by its origin path and its bytes field is ignored; otherwise
// the bytes are copied into the source.
keldo_arbol::paquete::Fuente fuente_de(const pelmo_proyectar::Pagina& pagina) {
  if (pagina.archivo) return Fuente::archivo(pagina.archivo->origen);
  return Fuente::bytes(::base::Bytes(pagina.bytes.begin(), pagina.bytes.end()));
}

::base::Resultado<Paquete, ErrorIO> empaquetar(std::string arbol, Opciones opciones,
                                               const std::vector<pelmo_proyectar::Pagina>& paginas) {
  auto p = Paquete::nuevo(std::move(arbol), std::move(opciones), keldo_arbol::paquete::tipos_del_servidor());
  std::vector<Paquete::Archivo> archivos;
  archivos.reserve(paginas.size());
  for (const auto& pagina : paginas) archivos.push_back({pagina.ruta, fuente_de(pagina), std::nullopt});
  if (auto r = p.agregar_todos(std::move(archivos)); !r) return ::base::fallo(std::move(r).error());
  return p;
}

}  // namespace

::base::Resultado<Paquete, ErrorIO> paquete(std::string_view arbol, const pelmo_proyectar::Salida& salida) {
  Opciones opciones{salida.inmutables, {}, false, true};
  return empaquetar(std::string(arbol), std::move(opciones), salida.paginas);
}

::base::Resultado<std::optional<Paquete>, ErrorIO> paquete_miembros(std::string_view arbol,
                                                                    const pelmo_proyectar::Salida& salida) {
  // With no members' pages this succeeds with an empty optional, so callers must tell "nothing to
  // publish" apart from a failure.
  if (salida.miembros.empty()) return std::optional<Paquete>();
  auto p = empaquetar(arbol_miembros(arbol), Opciones{{}, {}, false, false}, salida.miembros);
  if (!p) return ::base::fallo(std::move(p).error());
  return std::optional<Paquete>(std::move(*p));
}

std::string arbol_miembros(std::string_view arbol) { return std::string(arbol) + "-members"; }

Cambios cambios(const keldo_arbol::manifiesto::Manifiesto* actual, const Paquete& nuevo) {
  Cambios c;
  for (const auto& [ruta, entrada] : nuevo.entradas) {
    // With no current manifest this iterator is a placeholder; the null test in the next condition
    // comes first, so it is never compared or dereferenced.
    auto antes = actual ? actual->entradas.find(ruta) : decltype(actual->entradas.end()){};
    if (!actual || antes == actual->entradas.end()) {
      // Without a current manifest every path lands here, as in a first publication.
      c.agregadas.push_back(ruta);
    } else if (antes->second.hash != entrada.hash) {
      // Only the hash decides a change: a path whose other entry fields differ is not listed.
      c.cambiadas.push_back(ruta);
    }
  }
  if (actual) {
    for (const auto& [ruta, entrada] : actual->entradas) {
      if (!nuevo.entradas.contains(ruta)) c.quitadas.push_back(ruta);
    }
  }
  return c;
}

::base::Resultado<keldo_arbol::paquete::Publicado, std::string> publicar_en_almacen(
    const std::filesystem::path& ruta, const Paquete& p, const keldo_arbol::manifiesto::Semilla& semilla,
    std::string_view nota) {
  auto almacen = keldo_arbol::almacen::Almacen::abrir(ruta);
  if (!almacen) return ::base::fallo(::base::mensaje(almacen.error()));
  (*almacen)->autorizar({{p.arbol, {::base::hex(keldo_arbol::manifiesto::clave_publica(semilla))}}});
  auto r = keldo_arbol::paquete::publicar_local(**almacen, p, semilla, nota);
  if (!r) return ::base::fallo(keldo_arbol::almacen::mensaje(r.error()));
  return *r;
}

}  // namespace pelmo_publicar
