// The small rules the proposals page and the decision share: what a proposal changed, which
// changed paths may be written and by whom, who an author key is by name, which work requests a
// title takes up, and the one-line gist of a change. Plain functions, no state. Not included by
// panel.hpp: its callers link the history libraries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorsk_store/diff_arbol.hpp"
#include "dorsk_store/petname_store.hpp"
#include "dorsk_vista/rango.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel::propuestas {

// What a proposal did: the commit it grew from (`dorsk_vista::rango::base_comun` of the
// branch's tip and the proposed commit) and the paths that differ from that commit's tree to
// the proposed one's. What the branch did since is not the proposal's.
struct CambioPropuesto {
  std::optional<dorsk_vista::base::Id> origen;  // none: it shares no commit with the branch
  std::optional<dorsk_vista::base::Id> arbol_origen;
  dorsk_vista::base::Id arbol{};  // the proposed commit's tree
  std::vector<dorsk_store::diff_arbol::CambioArbol> cambios;  // sorted by path
};

// None when the tip, the proposed commit or one of the two trees cannot be read.
std::optional<CambioPropuesto> cambio_de(const dorsk_vista::base::PersistentRepo& repo,
                                         const dorsk_vista::base::Id& tip, const dorsk_vista::base::Id& propuesto);

// Whether a "/"-separated path relative to the site folder has an empty segment or a ".."
// one (a leading, trailing or doubled slash, or a climb). "." segments are harmless.
bool ruta_insegura(std::string_view ruta);

// The changed paths that `rol` may not change (`guiones::puede`), joined with ", " in order;
// none when it may approve them all. An editor sees such a proposal but cannot approve it.
std::optional<std::string> rutas_de_admin(auth::Rol rol, const std::vector<dorsk_store::diff_arbol::CambioArbol>& cambios);

// The local name of `clave` in the repository's book, copied; none without one.
std::optional<std::string> nombre_de_autor(const dorsk_store::petname_store::Petnames& nombres,
                                           const std::array<std::uint8_t, 32>& clave);

// The text between a title's opening "[" and the first "]" after it; none when the title does
// not open with "[" or never closes it.
std::optional<std::string_view> referencia_de(std::string_view titulo);

// Whether a reference names a request code the panel hands out: exactly 8 lowercase hex
// digits. Only such references close requests on approval; "[]" or "[a]" would close many.
bool codigo_de_pedido(std::string_view referencia);

// "2 new file(s) · 1 deleted" and the like in the request's language: the counts of added,
// changed and removed paths, then the changed code definitions of `resumen` with its bump;
// `pelmo-gist-none` when there is nothing to say.
std::string frase_de(const Pedido& pedido, const std::vector<dorsk_store::diff_arbol::CambioArbol>& cambios,
                     const std::optional<dorsk_vista::rango::ResumenRango>& resumen);

}  // namespace pelmo_panel::propuestas
