/*
 * Answers the small questions the proposals page and the approval share: which changed paths need
 * an admin, what name stands for a key, what a title refers to, and how to sum up a change in one
 * line. None of it opens the repository or takes a lock; callers pass in what they already loaded.
 * A title is read in two steps: `referencia_de` cuts out the bracketed text, then
 * `codigo_de_pedido` decides whether it can be a request's code.
 */
#include "pelmo_panel/propuestas.hpp"

#include "pelmo_panel/guiones.hpp"

namespace pelmo_panel::propuestas {

// Goes segment by segment. An empty segment stands for an empty path, a leading or trailing slash
// or a doubled one: "a//b" passes "a" and is refused at "".
bool ruta_insegura(std::string_view ruta) {
  for (;;) {
    const auto barra = ruta.find('/');
    const std::string_view parte = ruta.substr(0, barra);
    if (parte.empty() || parte == "..") return true;
    if (barra == std::string_view::npos) return false;
    ruta.remove_prefix(barra + 1);
  }
}

std::optional<std::string> rutas_de_admin(auth::Rol rol,
                                          const std::vector<dorsk_store::diff_arbol::CambioArbol>& cambios) {
  // Stays none when the role may change every path, so callers test the optional itself.
  std::optional<std::string> rutas;
  for (const auto& c : cambios)
    if (!guiones::puede(rol, c.ruta)) rutas = (rutas ? *rutas + ", " : std::string()) + c.ruta;
  return rutas;
}

std::optional<std::string> nombre_de_autor(const dorsk_store::petname_store::Petnames& nombres,
                                           const std::array<std::uint8_t, 32>& clave) {
  const auto n = nombres.nombre_de(clave);
  if (!n) return std::nullopt;
  return std::string(*n);
}

std::optional<std::string_view> referencia_de(std::string_view titulo) {
  if (!titulo.starts_with('[')) return std::nullopt;
  // "[a1b2c3d4] New menu" gives "a1b2c3d4"; "[]" gives an empty view, not none. The view points
  // into `titulo`.
  const auto cierre = titulo.find(']', 1);
  if (cierre == std::string_view::npos) return std::nullopt;
  return titulo.substr(1, cierre - 1);
}

bool codigo_de_pedido(std::string_view referencia) {
  // Approval closes every open request whose id begins with this code, so a shorter one could
  // close unrelated requests.
  if (referencia.size() != 8) return false;
  for (const char c : referencia)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string frase_de(const Pedido& p, const std::vector<dorsk_store::diff_arbol::CambioArbol>& cambios,
                     const std::optional<dorsk_vista::rango::ResumenRango>& resumen) {
  using dorsk_store::diff_arbol::TipoCambio;
  // Indexed by the enum's value, so `TipoCambio` must keep the order of `kIds` (new, changed,
  // gone) and stay below 3.
  std::size_t cuantos[3] = {0, 0, 0};
  for (const auto& c : cambios) ++cuantos[static_cast<std::size_t>(c.tipo)];
  std::vector<std::string> partes;
  constexpr std::string_view kIds[3] = {"pelmo-gist-new", "pelmo-gist-changed", "pelmo-gist-gone"};
  for (std::size_t i = 0; i < 3; ++i)
    if (cuantos[i] != 0) partes.push_back(p.ta(kIds[i], {{"n", std::to_string(cuantos[i])}}));
  if (resumen && !resumen->cambios.empty()) {
    using dorsk_vista::rango::Semver;
    const std::string_view salto = resumen->semver == Semver::Major   ? "major"
                                   : resumen->semver == Semver::Minor ? "minor"
                                                                      : "patch";
    partes.push_back(
        p.ta("pelmo-gist-code", {{"n", std::to_string(resumen->cambios.size())}, {"bump", std::string(salto)}}));
  }
  if (partes.empty()) return p.t("pelmo-gist-none");
  std::string r = partes.front();
  for (std::size_t i = 1; i < partes.size(); ++i) r += " · " + partes[i];
  return r;
}

}  // namespace pelmo_panel::propuestas
