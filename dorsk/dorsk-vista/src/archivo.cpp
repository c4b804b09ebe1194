#include "dorsk_vista/archivo.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "dorsk_object/objeto.hpp"
#include "dorsk_vista/defs.hpp"
#include "format/grafo.hpp"

namespace dorsk_vista::archivo {

using format::grafo::TipoEntrada;

std::string ruta_canonica(std::string_view ruta) {
  std::string r = ::base::utf8_reparado(ruta);
  std::size_t inicio = 0;
  while (r.compare(inicio, 2, "./") == 0) inicio += 2;
  r.erase(0, inicio);
  std::replace(r.begin(), r.end(), '\\', '/');
  return r;
}

std::optional<Id> blob_en_arbol(const dorsk_store::objeto_store::KvObjetoStore& objetos, const Id& arbol,
                                std::string_view ruta) {
  const auto fuente = objetos.fuente();
  Id actual = arbol;
  for (;;) {
    const auto barra = ruta.find('/');
    const std::string_view componente = ruta.substr(0, barra);
    const bool ultimo = barra == std::string_view::npos;
    auto leido = dorsk_object::leer_arbol(fuente, actual);
    if (!leido || !leido->ok()) return std::nullopt;
    const auto& entradas = leido->valor().entradas;
    const auto e = std::find_if(entradas.begin(), entradas.end(),
                                [&](const format::grafo::EntradaArbol& x) { return x.nombre == componente; });
    if (e == entradas.end()) return std::nullopt;
    if (ultimo) {
      if (e->tipo == TipoEntrada::Archivo || e->tipo == TipoEntrada::Ejecutable) return e->id;
      return std::nullopt;
    }
    if (e->tipo != TipoEntrada::Subarbol) return std::nullopt;
    actual = e->id;
    ruta.remove_prefix(barra + 1);
  }
}

std::optional<::base::Bytes> contenido_en(const base::PersistentRepo& repo, const Id& arbol, std::string_view ruta) {
  const auto blob = blob_en_arbol(repo.objetos, arbol, ruta);
  if (!blob) return std::nullopt;
  return dorsk_object::leer_archivo(repo.objetos.fuente(), *blob);
}

base::Res<std::vector<TocoArchivo>> historia_archivo(const std::filesystem::path& dir, std::string_view ruta,
                                                     std::size_t limite) {
  auto repo = base::abrir(dir);
  if (!repo) return ::base::fallo(std::move(repo).error());
  const std::string camino = ruta_canonica(ruta);
  auto tip = base::tip_actual(*repo);
  if (!tip) {
    if (tip.error().tipo() == VistaError::Tipo::RamaSinCommits) return std::vector<TocoArchivo>{};
    return ::base::fallo(std::move(tip).error());
  }
  auto nombres = repo->petnames.load();
  if (!nombres) return ::base::fallo(VistaError(std::move(nombres).error()));

  std::vector<TocoArchivo> filas;
  // The file's blob in the last commit examined: none before the first, then present or not.
  std::optional<std::optional<Id>> anterior;
  for (const Id& id : defs::cadena_primer_padre(repo->commits, tip->second)) {
    const auto firmado = repo->commits.obtener(id);
    if (!firmado) continue;
    const auto& c = firmado->commit;
    const auto blob = blob_en_arbol(repo->objetos, c.arbol, camino);
    if (blob && (!anterior || *anterior != blob)) {
      const auto apodo = nombres->nombre_de(c.autor);
      filas.push_back(TocoArchivo{id, c.autor, apodo ? std::optional<std::string>(*apodo) : std::nullopt, c.tiempo,
                                  std::string(base::primera_linea(c.mensaje)), blob});
      if (limite != 0 && filas.size() == limite) break;
    }
    anterior = blob;
  }
  return filas;
}

}  // namespace dorsk_vista::archivo
