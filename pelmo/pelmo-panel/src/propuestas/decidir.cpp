#include <chrono>
#include <map>
#include <unordered_map>

#include "base/paralelo.hpp"
#include "dorsk_object/objeto.hpp"
#include "dorsk_store/objeto_store.hpp"
#include "dorsk_store/snapshot_cache_store.hpp"
#include "pelmo_panel/historia.hpp"
#include "pelmo_panel/propuestas.hpp"
#include "pelmo_panel/usuarios.hpp"
#include "propuestas/aplicar.hpp"
#include "propuestas/fusion.hpp"
#include "propuestas/paginas.hpp"

namespace pelmo_panel::propuestas {

namespace {

using dorsk_review::propuesta::PropuestaFirmada;
using dorsk_store::diff_arbol::TipoCambio;

Respuesta rechazo_de_propuesta(const Pedido& p, std::uint16_t estado, const std::string& mensaje) {
  return html(estado, marco(p, std::to_string(estado), "<p class=error>" + forma::esc(mensaje) + "</p>"));
}

// "a, b, c" for a refusal that names paths.
std::string lista_de(const std::vector<std::string>& rutas) {
  std::string lista;
  for (const auto& r : rutas) lista += (lista.empty() ? "" : ", ") + r;
  return lista;
}

// Closes the open work requests whose id begins with `codigo`; failures leave them open.
void cerrar_pedidos(const dorsk_vista::base::PersistentRepo& repo, std::string_view codigo) {
  auto todos = repo.issues.all();
  if (!todos) return;
  for (const auto& [issue, estado] : *todos) {
    if (estado != dorsk_review::issue::EstadoIssue::Abierto) continue;
    const auto id = issue.id();
    if (dorsk_vista::base::hex32(id).starts_with(codigo))
      (void)repo.issues.set_estado(id, dorsk_review::issue::EstadoIssue::Cerrado);
  }
}

// A stored tree's files, each folder's tree read once however many of its files change
// (a walk from the root per file reads the upper trees thousands of times).
class LectorDeArbol {
 public:
  LectorDeArbol(const dorsk_vista::base::PersistentRepo& repo, const dorsk_vista::base::Id& raiz)
      : repo_(repo), raiz_(raiz) {}

  // The id of the plain or executable file at `ruta`; none for a link, a conflict entry, a
  // folder, or anything missing.
  std::optional<dorsk_vista::base::Id> archivo(std::string_view ruta) {
    const auto barra = ruta.rfind('/');
    const auto* entradas = carpeta(barra == std::string_view::npos ? std::string_view() : ruta.substr(0, barra));
    if (!entradas) return std::nullopt;
    const auto e = entradas->find(ruta.substr(barra == std::string_view::npos ? 0 : barra + 1));
    if (e == entradas->end()) return std::nullopt;
    using format::grafo::TipoEntrada;
    if (e->second.tipo != TipoEntrada::Archivo && e->second.tipo != TipoEntrada::Ejecutable) return std::nullopt;
    return e->second.id;
  }

 private:
  using Entradas = dorsk_store::diff_arbol::detalle::Entradas;

  const Entradas* carpeta(std::string_view dir) {
    if (auto it = leidas_.find(dir); it != leidas_.end()) return it->second ? &*it->second : nullptr;
    std::optional<dorsk_vista::base::Id> id;
    if (dir.empty()) {
      id = raiz_;
    } else {
      const auto barra = dir.rfind('/');
      const auto* padre = carpeta(barra == std::string_view::npos ? std::string_view() : dir.substr(0, barra));
      if (padre) {
        const auto e = padre->find(dir.substr(barra == std::string_view::npos ? 0 : barra + 1));
        if (e != padre->end() && e->second.tipo == format::grafo::TipoEntrada::Subarbol) id = e->second.id;
      }
    }
    std::optional<Entradas> entradas;
    if (id)
      if (auto r = dorsk_store::diff_arbol::detalle::entradas(repo_.objetos.fuente(), *id, "")) entradas = std::move(*r);
    const auto& puesto = leidas_.emplace(std::string(dir), std::move(entradas)).first->second;
    return puesto ? &*puesto : nullptr;
  }

  const dorsk_vista::base::PersistentRepo& repo_;
  dorsk_vista::base::Id raiz_;
  std::map<std::string, std::optional<Entradas>, std::less<>> leidas_;
};

// A changed path's origin and proposed files, by id.
struct Ids {
  std::optional<dorsk_vista::base::Id> origen, propuesta;
};

// The files placed with exactly the proposal's version (an object the repository holds) go into
// the snapshot cache as a snapshot that read them would put them, so the history commit that
// follows the approval does not read and hash them again. A record that cannot be written only
// costs that reading.
void recordar_puestos(const dorsk_vista::base::PersistentRepo& repo, const std::filesystem::path& fuente,
                      const std::vector<std::string>& rutas, const std::vector<Ids>& ids, const aprobacion::Plan& plan,
                      const std::vector<aprobacion::Puesto>& puestos) {
  using dorsk_store::snapshot_cache_store::EntradaCache;
  std::unordered_map<std::string_view, dorsk_vista::base::Id> propuestos;
  for (std::size_t i = 0; i < rutas.size(); ++i)
    if (ids[i].propuesta) propuestos.emplace(rutas[i], *ids[i].propuesta);
  // Taken after every file was closed: the cache trusts only files older than their record.
  const auto ahora = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  std::vector<std::pair<std::string, EntradaCache>> registros;
  for (const aprobacion::Puesto& p : puestos) {
    const aprobacion::Escritura& e = plan.escribir[p.escritura];
    const auto it = propuestos.find(e.ruta);
    if (it == propuestos.end() || dorsk_store::objeto_store::id_de_archivo(e.contenido) != it->second) continue;
    registros.emplace_back(e.ruta, EntradaCache{p.modificado_ns, p.tamano, 0, it->second,
                                                static_cast<std::uint64_t>(ahora.count())});
  }
  (void)dorsk_store::snapshot_cache_store::KvSnapshotCacheStore::registrar(
      repo.snapshot_cache, dorsk_store::snapshot_cache_store::prefijo(fuente), registros);
}

}  // namespace

Respuesta decidir_propuesta(Panel& panel, const Pedido& p, const auth::Sesion& s, std::string_view id_hex,
                            std::string_view accion) {
  if (s.rol == auth::Rol::Autor) return prohibido(p);
  if (!panel.config.repo_historia) return html(404, "");
  const auto id = agentes::de_hex<32>(id_hex);
  if (!id) return html(404, "");
  const std::filesystem::path& dir = *panel.config.repo_historia;

  // First hold: the proposal, its state, and the label of its key.
  PropuestaFirmada propuesta;
  std::optional<std::string> etiqueta;
  {
    std::lock_guard h(panel.cerrojo_historia);
    auto repo = historia::abrir_repo(dir);
    if (!repo) return html(500, "");
    auto leida = repo->propuestas.get(*id);
    if (!leida || !*leida) return html(404, "");
    if ((*leida)->second.index() != 0) return ir("/_/proposals");
    if (accion == "close") {
      // A close that was not kept must not look done.
      auto cerrada = repo->propuestas.set_estado(*id, dorsk_review::propuesta::Cerrada{});
      if (!cerrada || !*cerrada || !repo->flush()) return html(500, "");
      return ir("/_/proposals");
    }
    propuesta = std::move((*leida)->first);
    if (auto nombres = repo->petnames.load()) etiqueta = propuestas::nombre_de_autor(*nombres, propuesta.contenido.autor);
  }

  // The signer, named without the history lock. A record whose signature does not verify
  // claims a key it cannot speak for.
  const agentes::Firmante quien = propuesta.verificar() ? usuarios::firmante(panel, propuesta.contenido.autor, etiqueta)
                                                        : agentes::Firmante{agentes::Firmante::Desconocido{}};
  if (const auto* c = std::get_if<agentes::Firmante::Cortado>(&quien.caso))
    return rechazo_de_propuesta(p, 403, p.ta("pelmo-agent-cut", {{"name", c->agente.name}}));
  if (!quien.aprobable()) return rechazo_de_propuesta(p, 403, p.t("pelmo-proposal-unknown-key"));

  // Second hold: everything again, then the files, the state and the requests.
  std::lock_guard h(panel.cerrojo_historia);
  auto repo = historia::abrir_repo(dir);
  if (!repo) return html(500, "");
  // Another approver may have decided it while the lock was free.
  auto leida = repo->propuestas.get(*id);
  if (!leida || !*leida) return html(404, "");
  if ((*leida)->second.index() != 0) return ir("/_/proposals");
  const auto& k = propuesta.contenido;
  auto commit = repo->commits.get(k.commit);
  if (!commit || !*commit) return html(404, "");
  if ((*commit)->commit.autor != k.autor) return rechazo_de_propuesta(p, 403, p.t("pelmo-proposal-unknown-key"));
  auto tip = repo->refs.rama(k.frase);
  if (!tip || !*tip) return html(404, "");
  auto base = repo->commits.get(**tip);
  if (!base || !*base) return html(404, "");
  // What the proposal did since the commit it grew from: the branch's later commits are not
  // its own, and applying the proposed tree over them would undo them.
  auto cambio = propuestas::cambio_de(*repo, **tip, k.commit);
  // Approving nothing because the trees could not be read would report a change never made.
  if (!cambio) return html(500, "");
  // What decides the site's scripts waits for an admin, whoever may approve the rest.
  if (const auto rutas_admin = propuestas::rutas_de_admin(s.rol, cambio->cambios))
    return rechazo_de_propuesta(p, 403, p.ta("pelmo-admin-only-scripts", {{"paths", *rutas_admin}}));

  // Each changed path's origin and proposed files, by id: their contents are read once the
  // folder's are known.
  std::vector<Ids> ids;
  std::vector<std::string> rutas, no_archivos;
  LectorDeArbol propuesto(*repo, cambio->arbol);
  std::optional<LectorDeArbol> origen;
  if (cambio->arbol_origen) origen.emplace(*repo, *cambio->arbol_origen);
  for (const auto& c : cambio->cambios) {
    if (propuestas::ruta_insegura(c.ruta)) continue;
    Ids uno;
    if (origen) uno.origen = origen->archivo(c.ruta);
    if (c.tipo != TipoCambio::Borrado) {
      // Links and conflict entries have no file content: applying the rest would pass off part
      // of the proposal as all of it.
      uno.propuesta = propuesto.archivo(c.ruta);
      if (!uno.propuesta) {
        no_archivos.push_back(c.ruta);
        continue;
      }
    }
    rutas.push_back(c.ruta);
    ids.push_back(uno);
  }
  if (!no_archivos.empty())
    return rechazo_de_propuesta(p, 422, p.ta("pelmo-proposal-not-files", {{"paths", lista_de(no_archivos)}}));
  {
    // The folder is read and written under one hold, so no edit slips in between.
    std::lock_guard w(panel.escritura);
    // The folder's files and the proposed versions are read at once, on two threads: neither
    // needs the other (the same store read from two threads costs several times the reading).
    // The origin is read from the store only where the folder no longer holds it; a large
    // approval's folder mostly holds the origin.
    ::base::Resultado<std::vector<aprobacion::Actual>, std::string> actuales = std::vector<aprobacion::Actual>{};
    std::vector<std::optional<::base::Bytes>> propuestas(rutas.size());
    ::base::en_paralelo(2, 0, [&](std::size_t tarea) {
      if (tarea == 0) {
        actuales = aprobacion::leer(panel.config.fuente, rutas);
        return;
      }
      for (std::size_t i = 0; i < rutas.size(); ++i)
        if (ids[i].propuesta) propuestas[i] = dorsk_object::leer_archivo(repo->objetos.fuente(), *ids[i].propuesta);
    });
    if (!actuales) {
      historia::avisar("no pude leer lo que la propuesta " + dorsk_vista::base::hex32(*id) + " cambia: " + actuales.error());
      return html(500, "");
    }
    std::vector<aprobacion::Cambio> lista;
    for (std::size_t i = 0; i < rutas.size(); ++i) {
      const aprobacion::Actual& a = (*actuales)[i];
      std::optional<dorsk_vista::base::Id> en_carpeta;
      if (a.clase == aprobacion::Actual::Clase::Archivo) en_carpeta = dorsk_store::objeto_store::id_de_archivo(a.contenido);
      aprobacion::Cambio uno{rutas[i], {}};
      if (ids[i].origen)
        uno.versiones.origen = ids[i].origen == en_carpeta ? std::optional(a.contenido)
                                                           : dorsk_object::leer_archivo(repo->objetos.fuente(), *ids[i].origen);
      uno.versiones.propuesta = std::move(propuestas[i]);
      if (!uno.versiones.propuesta && ids[i].propuesta && ids[i].propuesta == en_carpeta) uno.versiones.propuesta = a.contenido;
      if (ids[i].propuesta && !uno.versiones.propuesta) no_archivos.push_back(rutas[i]);
      lista.push_back(std::move(uno));
    }
    if (!no_archivos.empty())
      return rechazo_de_propuesta(p, 422, p.ta("pelmo-proposal-not-files", {{"paths", lista_de(no_archivos)}}));
    auto [plan, choques] = aprobacion::planear(std::move(lista), *actuales);
    // A later edit is never overwritten: nothing is applied until the proposal is redone.
    if (!choques.empty())
      return rechazo_de_propuesta(p, 409, p.ta("pelmo-proposal-conflict", {{"paths", lista_de(choques)}}));
    auto hecho = aprobacion::aplicar(panel.config.fuente, plan);
    if (!hecho) {
      historia::avisar("no pude aplicar la propuesta " + dorsk_vista::base::hex32(*id) + ": " + hecho.error());
      return html(500, "");
    }
    for (const auto& r : hecho->saltados)
      historia::avisar("la propuesta " + dorsk_vista::base::hex32(*id) + " pasa por un enlace en " + r +
                       "; no toqué esa ruta");
    recordar_puestos(*repo, panel.config.fuente, rutas, ids, plan, hecho->puestos);
  }
  if (auto r = repo->propuestas.set_estado(*id, dorsk_review::propuesta::Aprobada{k.commit}); !r || !*r)
    return html(500, "");
  if (const auto ref = propuestas::referencia_de(k.titulo); ref && propuestas::codigo_de_pedido(*ref))
    cerrar_pedidos(*repo, *ref);
  if (!repo->flush()) return html(500, "");
  return ir("/_/proposals");
}

}  // namespace pelmo_panel::propuestas
