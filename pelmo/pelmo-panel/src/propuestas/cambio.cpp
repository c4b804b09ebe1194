/*
 * Works out what a proposed commit changed since its common base with the branch tip, by diffing
 * the two trees. A commit or tree that cannot be read gives none, never a partial list.
 */
#include "pelmo_panel/propuestas.hpp"

namespace pelmo_panel::propuestas {

std::optional<CambioPropuesto> cambio_de(const dorsk_vista::base::PersistentRepo& repo,
                                         const dorsk_vista::base::Id& tip, const dorsk_vista::base::Id& propuesto) {
  const auto commit = repo.commits.obtener(propuesto);
  if (!commit || !repo.commits.obtener(tip)) return std::nullopt;
  CambioPropuesto c;
  c.arbol = commit->commit.arbol;
  c.origen = dorsk_vista::rango::base_comun(repo, tip, propuesto);
  // Without a common base `arbol_origen` stays unset and the diff gets no origin tree.
  if (c.origen) {
    const auto origen = repo.commits.obtener(*c.origen);
    if (!origen) return std::nullopt;
    c.arbol_origen = origen->commit.arbol;
  }
  auto cambios = dorsk_store::diff_arbol::diff_arboles(repo.objetos.fuente(), c.arbol_origen, c.arbol);
  if (!cambios) return std::nullopt;
  c.cambios = std::move(*cambios);
  return c;
}

}  // namespace pelmo_panel::propuestas
