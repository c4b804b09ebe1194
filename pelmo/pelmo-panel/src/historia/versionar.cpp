/*
 * Records the site folder as a signed commit and, when the change was published, adds a signed
 * release that points at it. A folder whose tree equals the tip's gets no new commit, and the
 * release then names the existing tip. The result is the new commit's hex id, or empty when
 * nothing was committed, even if a release was added.
 */
#include "dorsk_review/release.hpp"
#include "dorsk_vista/base.hpp"
#include "dorsk_vista/commit.hpp"
#include "pelmo_panel/historia.hpp"

namespace pelmo_panel::historia {

base::Resultado<std::optional<std::string>, std::string> versionar(Panel& panel, const historia::Cambio& cambio) {
  using dorsk_vista::error::mensaje;
  // Held to the end, so the tip compared below is not moved by another holder before the commit is
  // made.
  std::lock_guard cerrojo(panel.cerrojo_historia);
  auto repo = historia::abrir_repo(cambio.dir);
  if (!repo) return base::fallo(std::move(repo).error());
  auto foto = dorsk_vista::base::snapshot_work(*repo, cambio.fuente);
  if (!foto) return base::fallo(mensaje(foto.error()));

  bool igual = false;
  if (auto tip = dorsk_vista::base::tip_actual(*repo)) {
    auto c = repo->commits.get(tip->second);
    if (!c) return base::fallo(dorsk_store::error::mensaje(c.error()));
    // In a repository without a tip this is never reached and `igual` stays false, so the first
    // commit is made.
    igual = *c && (*c)->commit.arbol == foto->first;
  }
  std::optional<std::string> nuevo;
  std::optional<dorsk_vista::base::Id> destino;
  if (!igual) {
    auto v = dorsk_vista::commit::versionar_arbol(*repo, *cambio.llave, cambio.fuente, foto->first, cambio.mensaje);
    if (!v) return base::fallo(mensaje(v.error()));
    nuevo = dorsk_vista::base::hex32(v->id);
    destino = v->id;
  } else if (auto tip = dorsk_vista::base::tip_actual(*repo)) {
    destino = tip->second;
  }
  if (!cambio.publicado || !destino) return nuevo;

  const std::uint64_t ahora = dorsk_vista::base::unix_now_secs();
  dorsk_review::release::ContenidoRelease contenido;
  contenido.nombre = "publicado-" + std::to_string(ahora);
  contenido.nota = cambio.usuario + " publicó el árbol " + *cambio.publicado;
  // The author must be the public half of the same pair that signs below.
  contenido.autor = cambio.llave->clave_publica();
  contenido.commit = *destino;
  contenido.tiempo = ahora;
  const auto release = dorsk_review::release::ReleaseFirmado::sellar(
      std::move(contenido), [&](base::VistaBytes b) { return cambio.llave->sign(b); });
  if (auto r = repo->releases.add(release); !r) return base::fallo(dorsk_store::error::mensaje(r.error()));
  if (auto r = repo->flush(); !r) return base::fallo(dorsk_store::error::mensaje(r.error()));
  return nuevo;
}

}  // namespace pelmo_panel::historia
