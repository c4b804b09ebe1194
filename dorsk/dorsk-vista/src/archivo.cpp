#include "dorsk_vista/archivo.hpp"

#include <algorithm>
#include <map>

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

namespace {

// What the rest of the path gives below a tree, by (tree id, offset of the rest in the path):
// along a history most subtrees repeat from commit to commit, and an id always names the same
// tree, so each is read once.
using Memo = std::map<std::pair<Id, std::size_t>, std::optional<Id>>;

std::optional<Id> buscar(const dorsk_store::objeto_store::KvObjetoStore& objetos, const Id& arbol, std::string_view ruta,
                         Memo* memo) {
  const auto fuente = objetos.fuente();
  std::vector<Memo::key_type> vistos;
  const auto fin = [&](std::optional<Id> r) {
    if (memo)
      for (auto& k : vistos) memo->emplace(std::move(k), r);
    return r;
  };
  Id actual = arbol;
  for (std::size_t desde = 0;;) {
    if (memo) {
      Memo::key_type clave{actual, desde};
      if (const auto m = memo->find(clave); m != memo->end()) return fin(m->second);
      vistos.push_back(std::move(clave));
    }
    const auto barra = ruta.find('/', desde);
    const bool ultimo = barra == std::string_view::npos;
    const std::string_view componente = ruta.substr(desde, ultimo ? std::string_view::npos : barra - desde);
    auto leido = dorsk_object::leer_arbol(fuente, actual);
    if (!leido || !leido->ok()) return fin(std::nullopt);
    const auto& entradas = leido->valor().entradas;
    const auto e = std::find_if(entradas.begin(), entradas.end(),
                                [&](const format::grafo::EntradaArbol& x) { return x.nombre == componente; });
    if (e == entradas.end()) return fin(std::nullopt);
    if (ultimo) {
      if (e->tipo == TipoEntrada::Archivo || e->tipo == TipoEntrada::Ejecutable) return fin(e->id);
      return fin(std::nullopt);
    }
    if (e->tipo != TipoEntrada::Subarbol) return fin(std::nullopt);
    actual = e->id;
    desde = barra + 1;
  }
}

// The commit store as the chain's source of parents, answering from the commit the walk has
// just read, so that every commit is read once.
struct UltimoLeido {
  const dorsk_store::commit_store::KvCommitStore& store;
  std::optional<Id> id;  // whose commit `ultimo` holds
  dorsk_commit::commit::CommitFirmado ultimo{};

  std::optional<std::vector<Id>> padres_de(const Id& de) const {
    if (id && *id == de) return ultimo.commit.padres;
    return store.padres_de(de);
  }
};

}  // namespace

std::optional<Id> blob_en_arbol(const dorsk_store::objeto_store::KvObjetoStore& objetos, const Id& arbol,
                                std::string_view ruta) {
  return buscar(objetos, arbol, ruta, nullptr);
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
  return historia_archivo(*repo, ruta, limite);
}

base::Res<std::vector<TocoArchivo>> historia_archivo(const base::PersistentRepo& repo_abierto, std::string_view ruta,
                                                     std::size_t limite) {
  const auto* repo = &repo_abierto;
  const std::string camino = ruta_canonica(ruta);
  auto tip = base::tip_actual(*repo);
  if (!tip) {
    if (tip.error().tipo() == VistaError::Tipo::RamaSinCommits) return std::vector<TocoArchivo>{};
    return ::base::fallo(std::move(tip).error());
  }
  auto nombres = repo->petnames.load();
  if (!nombres) return ::base::fallo(VistaError(std::move(nombres).error()));

  std::vector<TocoArchivo> filas;
  // The row of the stretch being walked, moved to each older commit that still holds the same
  // content: a version belongs to the commit that made it, not to the later ones that kept it.
  std::optional<TocoArchivo> abierta;
  const auto cerrar = [&] {
    if (abierta) filas.push_back(std::move(*abierta));
    abierta.reset();
    return limite == 0 || filas.size() < limite;
  };
  UltimoLeido commits{repo->commits, std::nullopt, {}};
  Memo memo;
  defs::recorrer_primer_padre(commits, tip->second, [&](const Id& id) {
    auto leido = repo->commits.obtener(id);
    commits.id.reset();
    if (!leido) return true;  // passed over; the chain ends at it
    commits.ultimo = std::move(*leido);
    commits.id = id;
    const auto& c = commits.ultimo.commit;
    const auto blob = buscar(repo->objetos, c.arbol, camino, &memo);
    if (abierta && abierta->blob != blob && !cerrar()) return false;
    if (!blob) return true;
    const auto apodo = nombres->nombre_de(c.autor);
    abierta = TocoArchivo{id, c.autor, apodo ? std::optional<std::string>(*apodo) : std::nullopt, c.tiempo,
                          std::string(base::primera_linea(c.mensaje)), blob};
    return true;
  });
  cerrar();
  return filas;
}

}  // namespace dorsk_vista::archivo
