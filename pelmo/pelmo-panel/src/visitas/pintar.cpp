/*
 * Draws the visits report as HTML: title and period links, totals, then tables by day, by page and
 * by referrer, and a closing note. pintar does no counting of its own; it formats the figures of
 * Informe in the order they come, except the days, which it reverses. A report without views ends
 * after the totals with a short text and the same note.
 */
#include <string>

#include "pelmo_panel/forma.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_panel/visitas.hpp"

namespace pelmo_panel::visitas {

namespace {

std::string n(std::uint64_t v) { return std::to_string(v); }

// Width in percent, at least 1 so that a small day still shows: 50 of 200 gives 25, while 3 of 400
// gives 0 and becomes 1. Callers pass v no greater than mayor, so testing mayor is enough to keep
// v * 100 from overflowing; past that limit the divisor shrinks instead. mayor must not be 0.
std::uint64_t barra(std::uint64_t v, std::uint64_t mayor) {
  const std::uint64_t p = mayor > UINT64_MAX / 100 ? v / (mayor / 100) : v * 100 / mayor;
  return p == 0 ? 1 : p;
}

}  // namespace

std::string pintar(const Pedido& p, const Informe& inf, std::uint64_t dias, std::string_view url) {
  using forma::esc;
  std::string b = "<h1>" + esc(p.tn("pelmo-visits-title", dias)) + "</h1><p class=filtros>";
  // The periods that the page's days parameter accepts; another number added only here would be
  // answered with 30.
  for (const std::uint64_t d : {7, 30, 90})
    b += "<a href=\"/_/visits?days=" + n(d) + "\"" + (d == dias ? " aria-current=page" : "") + ">" +
         esc(p.tn("pelmo-visits-days", d)) + "</a> ";
  b += "</p><p class=resumen><strong>" + esc(p.tn("pelmo-visits-views", inf.vistas)) + "</strong> · " +
       esc(p.tn("pelmo-visits-addresses", inf.direcciones)) + "</p><p class=nota>" +
       esc(p.t("pelmo-visits-how")) + "</p>";
  // Prepared early because both ways out, with and without views, end with it.
  const std::string fin = "<p class=nota>" +
                          esc(p.ta("pelmo-visits-discarded", {{"robots", n(inf.robots)}, {"unreadable", n(inf.ilegibles)}})) +
                          "</p>";
  if (inf.vistas == 0) return b + "<p>" + esc(p.t("pelmo-visits-none")) + "</p>" + fin;

  // Starts at 1 because barra divides by it.
  std::uint64_t mayor = 1;
  // In each pair first holds the views and second the addresses; the bars are scaled to the day
  // with most views.
  for (const auto& [d, c] : inf.por_dia) mayor = std::max(mayor, c.first);
  const std::string columnas = "<th>" + esc(p.t("pelmo-visits-views-col")) + "</th><th>" +
                               esc(p.t("pelmo-visits-addresses-col")) + "</th>";
  b += "<h2>" + esc(p.t("pelmo-visits-by-day")) + "</h2><table class=envios><tr><th>" + esc(p.t("pelmo-visits-day")) +
       "</th>" + columnas + "<th></th></tr>";
  // Walked backwards, so the last day of por_dia heads the table.
  for (auto it = inf.por_dia.rbegin(); it != inf.por_dia.rend(); ++it)
    b += "<tr><td>" + esc(it->first) + "</td><td>" + n(it->second.first) + "</td><td>" + n(it->second.second) +
         "</td><td style=width:40%><span style=\"display:block;height:.7em;width:" + n(barra(it->second.first, mayor)) +
         "%;background:#2b59c3;border-radius:.2em\"></span></td></tr>";
  b += "</table>";

  // Trailing slashes go because ruta brings its own: a url ending in "/" joined to "/blog/" would
  // give "//blog/".
  std::string_view base = url;
  while (base.ends_with('/')) base.remove_suffix(1);
  b += "<h2>" + esc(p.t("pelmo-visits-pages")) + "</h2><table class=envios><tr><th>" + esc(p.t("pelmo-forms-page")) +
       "</th>" + columnas + "</tr>";
  for (const Pagina& g : inf.paginas)
    b += "<tr><td><a href=\"" + esc(std::string(base) + g.ruta) + "\" target=_blank>" + esc(g.ruta) + "</a></td><td>" +
         n(g.vistas) + "</td><td>" + n(g.direcciones) + "</td></tr>";
  b += "</table>";

  // Direct visits have a fixed row ahead of the hosts, shown even when the count is 0.
  b += "<h2>" + esc(p.t("pelmo-visits-from")) + "</h2><table class=envios><tr><th>" +
       esc(p.t("pelmo-visits-from-col")) + "</th><th>" + esc(p.t("pelmo-visits-views-col")) + "</th></tr><tr><td><em>" +
       esc(p.t("pelmo-visits-direct")) + "</em></td><td>" + n(inf.directas) + "</td></tr>";
  for (const auto& [host, v] : inf.referentes) b += "<tr><td>" + esc(host) + "</td><td>" + n(v) + "</td></tr>";
  return b + "</table>" + fin;
}

}  // namespace pelmo_panel::visitas
