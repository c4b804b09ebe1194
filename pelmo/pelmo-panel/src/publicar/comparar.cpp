// GET /_/diff: what a reader would see change between two publications.
#include <set>

#include "pelmo_panel/publicar.hpp"
#include "pelmo_publicar/diferencia.hpp"

namespace pelmo_panel::publicar {

namespace {

namespace dif = pelmo_publicar::diferencia;
using keldo_arbol::manifiesto::Hash;

// Copies the bytes of each file that was read into a string under its path, the form
// `dif::diferencia` takes. `l` itself is left as it was.
dif::Textos textos(keldo_arbol::manifiesto::Leido& l) {
  dif::Textos t;
  for (auto& [ruta, bytes] : l.archivos) t.emplace(ruta, std::string(bytes.begin(), bytes.end()));
  return t;
}

// The heading counts the whole list and nothing is cut, so the number and the items agree. Paths
// come from the publications and are escaped before they enter the page.
std::string lista(const Pedido& p, std::string_view id, const std::vector<std::string>& rutas) {
  std::string s = "<h2>" + forma::esc(p.t(id)) + " (" + std::to_string(rutas.size()) + ")</h2><ul>";
  for (const auto& r : rutas) s += "<li><code>" + forma::esc(r) + "</code></li>";
  return s + "</ul>";
}

}  // namespace

// Each publication is read twice: first for its manifest alone, then for the contents of the files
// that `dif::a_leer` picks out of the two manifests. The final diff joins the manifests of the
// first pass with the texts of the second. A failed read ends in a page with its message and
// status 200; only unusable parameters give a 400.
Respuesta comparar(Panel& panel, const Pedido& p) {
  const std::string titulo = p.t("pelmo-diff");
  // A missing parameter and one that `Hash::desde_hex` turns down both come out as `nullopt`, so
  // one test covers them.
  const auto hash = [&](const char* k) -> std::optional<Hash> {
    const auto it = p.consulta.find(k);
    return it == p.consulta.end() ? std::nullopt : Hash::desde_hex(it->second);
  };
  const auto desde = hash("from"), hasta = hash("to");
  if (!desde || !hasta) return html(400, marco(p, titulo, "<p class=error>" + forma::esc(p.t("pelmo-diff-pick")) + "</p>"));

  // Turns down every path, so the first two reads ask for no file contents.
  const auto nada = [](std::string_view) { return false; };
  auto a = leer_publicacion(panel, p, *desde, nada);
  if (!a) return html(200, marco(p, titulo, "<p class=error>" + forma::esc(a.error()) + "</p>"));
  auto b = leer_publicacion(panel, p, *hasta, nada);
  if (!b) return html(200, marco(p, titulo, "<p class=error>" + forma::esc(b.error()) + "</p>"));
  const auto nombres = dif::a_leer(a->manifiesto, b->manifiesto);
  // `std::less<>` lets `contains` take the `string_view` the selector receives without building a
  // string for each path.
  const std::set<std::string, std::less<>> leer(nombres.begin(), nombres.end());
  const auto elegidas = [&](std::string_view r) { return leer.contains(r); };
  // Both sides use the same selector, and `a` and `b` must stay alive: their manifests are still
  // needed for the diff.
  auto ta = leer_publicacion(panel, p, *desde, elegidas);
  if (!ta) return html(200, marco(p, titulo, "<p class=error>" + forma::esc(ta.error()) + "</p>"));
  auto tb = leer_publicacion(panel, p, *hasta, elegidas);
  if (!tb) return html(200, marco(p, titulo, "<p class=error>" + forma::esc(tb.error()) + "</p>"));
  const auto d = dif::diferencia(a->manifiesto, b->manifiesto, textos(*ta), textos(*tb));

  std::string c = "<h1>" + forma::esc(titulo) + "</h1><p>" +
                  forma::esc(p.ta("pelmo-diff-between",
                                  {{"from", desde->hex().substr(0, 16)}, {"to", hasta->hex().substr(0, 16)}})) +
                  "</p>";
  if (!d.nuevas.empty()) c += lista(p, "pelmo-diff-new", d.nuevas);
  // `otros` takes part in the test because those files appear only as a count further down;
  // without it, a change limited to them would be announced as no change.
  if (d.nuevas.empty() && d.borradas.empty() && d.cambiadas.empty() && d.solo_marcado.empty() && d.otros == 0)
    c += "<p class=aviso>" + forma::esc(p.t("pelmo-diff-none")) + "</p>";
  if (!d.borradas.empty()) c += lista(p, "pelmo-diff-removed", d.borradas);
  if (!d.cambiadas.empty()) {
    c += "<h2>" + forma::esc(p.t("pelmo-diff-changed")) + " (" + std::to_string(d.cambiadas.size()) + ")</h2>";
    for (const auto& pc : d.cambiadas) {
      c += "<details open><summary><code>" + forma::esc(pc.ruta) + "</code> +" + std::to_string(pc.entran()) +
           " \u2212" + std::to_string(pc.salen()) + "</summary><pre class=diff>";
      for (const auto& l : pc.lineas) {
        // The line end goes outside the `span`, since inside `pre` it is what separates one line
        // from the next. `Salto` prints an ellipsis and uses no text of its own.
        switch (l.clase) {
          case dif::Linea::Clase::Queda: c += "  " + forma::esc(l.texto) + "\n"; break;
          case dif::Linea::Clase::Sale: c += "<span class=sale>\u2212 " + forma::esc(l.texto) + "</span>\n"; break;
          case dif::Linea::Clase::Entra: c += "<span class=entra>+ " + forma::esc(l.texto) + "</span>\n"; break;
          case dif::Linea::Clase::Salto: c += "  \u2026\n"; break;
        }
      }
      c += "</pre></details>";
    }
  }
  // These paths carry no line diff and start folded, while the changed pages above start open.
  if (!d.solo_marcado.empty()) {
    c += "<details><summary>" +
         forma::esc(p.tn("pelmo-diff-markup-only", d.solo_marcado.size())) + "</summary><ul>";
    for (const auto& r : d.solo_marcado) c += "<li><code>" + forma::esc(r) + "</code></li>";
    c += "</ul></details>";
  }
  if (d.otros != 0) c += "<p>" + forma::esc(p.tn("pelmo-diff-other-files", d.otros)) + "</p>";
  c += "<p><a href=\"/_/history\">" + forma::esc(p.t("pelmo-history")) + "</a></p>";
  return html(200, marco(p, titulo, c));
}

}  // namespace pelmo_panel::publicar
