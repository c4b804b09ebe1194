/*
 * Answers the form submissions page, or the same records as a CSV download. Both go one way: read
 * the store's file, decode it, let `envios_de` filter by the site's host and collect the columns,
 * then render. A file that cannot be read or decoded becomes a message on a normal page, even when
 * the CSV was asked for. The Autor role is refused before anything is read.
 */
#include <algorithm>
#include <system_error>

#include "base/archivo.hpp"
#include "envios/paginas.hpp"
#include "pelmo_core/mensaje.hpp"
#include "pelmo_panel/csv.hpp"
#include "pelmo_panel/envios.hpp"

namespace pelmo_panel::envios {

namespace {

// The columns are the union of all records' fields, so a record often lacks some; `texto` then
// receives a null pointer.
std::string miembro(const nlohmann::json& objeto, std::string_view nombre) {
  const auto it = objeto.find(nombre);
  return texto(it == objeto.end() ? nullptr : &*it);
}

Respuesta exportar(const Envios& e, std::string_view host) {
  // `envios_de` leaves the fixed fields out of `columnas`, so the three wanted here are named by
  // hand; `sitio` and `titulo` are not exported.
  std::vector<std::string> nombres = {"fecha_utc", "pagina", "formulario"};
  nombres.insert(nombres.end(), e.columnas.begin(), e.columnas.end());
  // Takes a function from column name to cell text. The header passes the name itself and the rows
  // look it up, so both share one column order and one escaping.
  auto linea = [&](auto&& valor) {
    std::string l;
    for (std::size_t i = 0; i < nombres.size(); ++i) l += (i ? "," : "") + celda_csv(valor(nombres[i]));
    return l + "\n";
  };
  Respuesta r;
  // The UTF-8 byte order mark lets spreadsheet programs recognise the encoding; it must be the
  // first thing in the body.
  r.cuerpo = "\xEF\xBB\xBF" + linea([](const std::string& n) { return n; });
  for (const auto& registro : e.registros) r.cuerpo += linea([&](const std::string& n) { return miembro(registro, n); });
  r.cabeceras = {{"content-type", "text/csv; charset=utf-8"}, {"cache-control", "no-store"}};
  const std::string disposicion =
      "attachment; filename=\"forms-" + std::string(host.empty() ? "site" : host) + ".csv\"";
  // A control character, such as a line break in the host, has no place in a header value; the CSV
  // then goes out without this header.
  if (std::ranges::none_of(disposicion, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }))
    r.cabeceras.emplace_back("content-disposition", disposicion);
  return r;
}

}  // namespace

Respuesta envios(Panel& panel, const Pedido& p) {
  // Needs a request that already carries a session, as it is dereferenced unchecked.
  if (p.sesion->second.rol == auth::Rol::Autor) return prohibido(p);
  std::string base, host;
  // If the project does not load, the page still works: the empty host lists every site's records,
  // the empty base leaves pages unlinked, and the export is named `forms-site.csv`.
  if (auto leido = panel.proyecto()) {
    const std::string& url = leido->proyecto.sitio.url;
    // Drops trailing slashes, since the page paths joined to it begin with one. For an empty
    // address `npos + 1` is 0, which gives an empty base.
    base = url.substr(0, url.find_last_not_of('/') + 1);
    host = pelmo_core::host_de(url);
  }
  const std::filesystem::path& ruta = *panel.config.kv_formularios;
  auto ilegible = [&](std::string error) {
    return html(200, marco(p, p.t("pelmo-forms"),
                           "<p class=error>" +
                               forma::esc(p.ta("pelmo-forms-unreadable", {{"path", ruta.string()}, {"error", error}})) +
                               "</p>"));
  };
  auto bytes = base::leer_archivo(ruta);
  if (!bytes) return ilegible(std::error_code(bytes.error().codigo, std::generic_category()).message());
  auto almacen = keldo_core::funcion::decodificar_almacen(*bytes);
  if (!almacen) return ilegible(almacen.error());
  const Envios e = envios_de(*almacen, host);
  // The mere presence of `csv` selects the export; its value is ignored.
  if (p.consulta.contains("csv")) return exportar(e, host);

  using forma::esc;
  std::string b = "<h1>" + esc(p.ta("pelmo-forms-title", {{"n", std::to_string(e.registros.size())}})) + "</h1>";
  if (e.registros.empty()) {
    b += "<p>" + esc(p.t("pelmo-forms-none")) + "</p>";
    return html(200, marco(p, p.t("pelmo-forms"), b));
  }
  b += "<p><a href=\"/_/forms?csv=1\">" + esc(p.t("pelmo-forms-csv")) + "</a></p><table class=envios><tr><th>" +
       esc(p.t("pelmo-forms-when")) + "</th><th>" + esc(p.t("pelmo-forms-page")) + "</th>";
  for (const std::string& c : e.columnas) b += "<th>" + esc(c) + "</th>";
  b += "</tr>";
  for (const auto& r : e.registros) {
    const std::string pagina = miembro(r, "pagina");
    b += "<tr><td>" + esc(miembro(r, "fecha_utc")) + "</td><td>";
    // Only a path from the site's root becomes a link, as it is appended to the base; any other
    // value is shown as plain text.
    if (!pagina.empty() && pagina.starts_with('/') && !base.empty())
      b += "<a href=\"" + esc(base + pagina) + "\" title=\"" + esc(miembro(r, "titulo")) + "\" target=_blank>" +
           esc(pagina) + "</a>";
    else
      b += esc(pagina);
    b += "<br><small>" + esc(miembro(r, "formulario")) + "</small></td>";
    for (const std::string& c : e.columnas) b += "<td>" + esc(miembro(r, c)) + "</td>";
    b += "</tr>";
  }
  return html(200, marco(p, p.t("pelmo-forms"), b + "</table>"));
}

}  // namespace pelmo_panel::envios
