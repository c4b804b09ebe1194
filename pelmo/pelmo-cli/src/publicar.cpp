/*
 * Builds the site, packs it and publishes the result as one or two signed trees. The build, the
 * seed and both packages must succeed before the first tree is sent, so a failure there publishes
 * nothing. Each tree then goes to the local store or the remote control address, and its outcome
 * is reported before the next one starts.
 */
#include "pelmo_cli/publicar.hpp"

#include <variant>
#include <vector>

#include "keldo_arbol/paquete.hpp"
#include "keldo_arbol/remoto.hpp"
#include "pelmo_cli/consola.hpp"
#include "pelmo_cli/mensajes.hpp"
#include "pelmo_cli/sitio.hpp"
#include "pelmo_publicar/paquete.hpp"

namespace pelmo {

namespace {

using keldo_arbol::paquete::Paquete;
using keldo_arbol::paquete::Publicado;

void informar(const Paquete& p, const Publicado& hecho) {
  // An unchanged tree has only a hash to show; file and blob counts belong to a new version.
  if (const auto* igual = std::get_if<keldo_arbol::paquete::SinCambios>(&hecho)) {
    consola::hecho(ta("pelmo-cli-unchanged", {{"tree", p.arbol}, {"hash", igual->hash.hex()}}));
    return;
  }
  const auto& nuevo = std::get<keldo_arbol::paquete::Nuevo>(hecho);
  consola::hecho(ta("pelmo-cli-published", {{"tree", p.arbol},
                                            {"hash", nuevo.hash.hex()},
                                            {"files", std::to_string(p.entradas.size())},
                                            {"blobs", std::to_string(nuevo.blobs)}}));
}

}  // namespace

base::Resultado<void, std::string> publicar(const Publish& v) {
  auto salida = construir_y_mostrar(v.dir, false);
  if (!salida) return base::fallo(std::move(salida).error());
  auto seed = semilla(v.key);
  if (!seed) return base::fallo(std::move(seed).error());

  std::vector<Paquete> paquetes;
  auto publico = pelmo_publicar::paquete(v.tree, *salida);
  if (!publico) return base::fallo(base::mensaje(publico.error()));
  paquetes.push_back(std::move(*publico));
  auto miembros = pelmo_publicar::paquete_miembros(v.tree, *salida);
  if (!miembros) return base::fallo(base::mensaje(miembros.error()));
  // The outer result is already known to be good here; the inner optional is empty when there is
  // no members' tree to publish.
  if (*miembros) paquetes.push_back(std::move(**miembros));

  for (const Paquete& p : paquetes) {
    // With no store given, the control address falls back to kControlPorDefecto. A failure stops
    // the loop, and a tree published before it stays published.
    auto hecho = v.store ? pelmo_publicar::publicar_en_almacen(*v.store, p, *seed, v.note)
                         : keldo_arbol::remoto::publicar(v.control.value_or(kControlPorDefecto), p, *seed, v.note);
    if (!hecho) return base::fallo(std::move(hecho).error());
    informar(p, *hecho);
  }
  return {};
}

}  // namespace pelmo
