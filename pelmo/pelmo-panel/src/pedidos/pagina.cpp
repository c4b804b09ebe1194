/*
 * Answers the orders page, either as an HTML table or as a CSV download of the same selection.
 * `pedidos` checks the role, loads orders and saved states, and pairs each order that passes the
 * `state` filter with its current state. The pairs then go to `csv`, or one at a time to `fila`,
 * which appends a table row using the shared `Textos`. The pairs hold pointers into the loaded
 * list, so that list has to outlive them. Order fields are escaped at the point where they enter
 * the markup, so the helpers that compose them return plain text.
 */
#include <array>

#include "pelmo_panel/csv.hpp"
#include "pelmo_panel/pedidos.hpp"
#include "pelmo_proyectar/fechas.hpp"

namespace pelmo_panel::pedidos {

namespace {

using forma::esc;
using pelmo_proyectar::fechas::dia;

std::string de(const nlohmann::json& objeto, std::string_view nombre) { return texto(miembro(objeto, nombre)); }

// The request's texts every row repeats, looked up once.
struct Textos {
  // Members are initialised in the order they are declared, so `seguimiento` must stay declared
  // before `seguimiento_esc`, which is made from it. The plain copy is kept too because each row
  // joins it with the order number before escaping. The request is held by reference and must
  // outlive this object.
  explicit Textos(const Pedido& p)
      : p(p),
        csrf(csrf_campo(p.sesion->second.csrf)),
        seguimiento(p.t("pelmo-order-tracking")),
        seguimiento_esc(esc(seguimiento)),
        enviar_esc(esc(p.t("pelmo-order-mark-shipped"))),
        estado(p.t("pelmo-orders-state")),
        cambiar_esc(esc(p.t("pelmo-orders-change"))) {
    // Index i here matches index i of `kEstados`, and `fila` relies on that. The array has four
    // places, so it must grow along with `kEstados`.
    for (std::size_t i = 0; i < pedidos::kEstados.size(); ++i) estados[i] = p.t("pelmo-order-" + std::string(pedidos::kEstados[i]));
  }
  // The state's name; a state the panel does not know (a hand-edited file) by its message id.
  std::string de_estado(std::string_view e) const {
    for (std::size_t i = 0; i < pedidos::kEstados.size(); ++i)
      if (pedidos::kEstados[i] == e) return estados[i];
    return p.t("pelmo-order-" + std::string(e));
  }
  const Pedido& p;
  std::string csrf, seguimiento, seguimiento_esc, enviar_esc, estado, cambiar_esc;
  std::array<std::string, 4> estados;
};

// One line for the payment, if any, then one per saved change in stored order, so the last line is
// the latest event. A null `cambios` means no saved changes. The result is plain text that the
// caller must escape.
std::string historia(const Textos& x, const nlohmann::json& orden, const std::vector<pedidos::Cambio>* cambios) {
  std::string t;
  // The break goes before every line but the first, so the text never ends in one and `fila` can
  // find the last line by its last break.
  const auto linea = [&](const std::string& l) { t += (t.empty() ? "" : "\n") + l; };
  if (const auto* pago = miembro(orden, "_pago"))
    linea(x.de_estado("paid") + " · PayPal " + de(*pago, "captura") + " · " + de(*pago, "fecha_utc"));
  if (cambios)
    for (const auto& c : *cambios) {
      std::string l = x.de_estado(c.estado) + " · " + c.por + " · " + dia(c.cuando);
      if (!c.seguimiento.empty()) l += " · " + c.seguimiento;
      if (!c.correo_a.empty()) l += " · " + x.p.ta("pelmo-order-mail-sent", {{"to", c.correo_a}});
      if (!c.correo_error.empty()) l += " · " + x.p.ta("pelmo-order-mail-failed", {{"error", c.correo_error}});
      linea(l);
    }
  return t;
}

void fila(std::string& c, const Textos& x, const nlohmann::json& orden, const std::string& estado,
          const pedidos::Estados& estados) {
  const std::string numero = pedidos::numero_de(orden);
  const std::string numero_esc = esc(numero);
  // Any order number reaches its route: the path segment is percent-encoded and decoded back.
  const std::string accion = esc("/_/orders/" + forma::codificar(numero));
  std::string contacto;
  // Empty fields are skipped, so an order with only a telephone gets no stray separator.
  for (const std::string& d : {de(orden, "email"), de(orden, "telefono")})
    if (!d.empty()) contacto += (contacto.empty() ? "" : " · ") + esc(d);
  const std::string nota = de(orden, "nota");
  const auto cambios = estados.find(numero);
  const std::string h = historia(x, orden, cambios == estados.end() ? nullptr : &cambios->second);
  const auto salto = h.rfind('\n');

  // Only the panel writes states, but a hand-edited state file could hold anything.
  c += "<tr class=\"pedido estado-" + esc(estado) + "\"><td style=white-space:nowrap><strong>";
  c += numero_esc;
  c += "</strong></td><td>" + esc(de(orden, "fecha_utc")) + "</td><td>" + esc(de(orden, "nombre")) + "<br><small>";
  c += contacto;
  c += "</small>";
  if (!nota.empty()) c += "<br><em>" + esc(nota) + "</em>";
  c += "</td><td style=white-space:pre-line>" + esc(pedidos::lineas_de(orden));
  c += "</td><td style=white-space:nowrap><strong>" + esc(pedidos::total_de(orden)) + "</strong></td><td>";
  // Orders not yet shipped get a shortcut that sets the state to shipped and takes a tracking text
  // in one step; the form below it changes the state alone.
  if (estado == "new" || estado == "paid") {
    c += "<form method=post action=\"" + accion + "\">" + x.csrf +
         "<input type=hidden name=state value=shipped><input name=tracking aria-label=\"" +
         esc(x.seguimiento + " " + numero) + "\" maxlength=100 size=16 placeholder=\"" + x.seguimiento_esc +
         "\"> <button>" + x.enviar_esc + "</button></form>";
  }
  c += "<form method=post action=\"" + accion + "\">" + x.csrf + "<select name=state aria-label=\"" +
       esc(x.estado + " " + numero) + "\">";
  for (std::size_t i = 0; i < pedidos::kEstados.size(); ++i) {
    const std::string_view s = pedidos::kEstados[i];
    // The value is unquoted, which works only while state names contain no spaces or quotes. If
    // the current state is not in `kEstados`, no option is selected and the browser shows the
    // first one.
    c += "<option value=" + std::string(s) + (s == estado ? " selected" : "") + ">" + esc(x.estados[i]) + "</option>";
  }
  // The cell shows only the latest event and its tooltip the whole history: for "A\nB" the break
  // is at 1, so "B" is shown. With no break, the whole text is already the last line.
  c += "</select> <button>" + x.cambiar_esc + "</button></form><small style=white-space:pre-line title=\"" + esc(h) +
       "\">" + esc(salto == std::string::npos ? h : h.substr(salto + 1)) + "</small></td></tr>";
}

Respuesta csv(const std::vector<std::pair<const nlohmann::json*, std::string>>& elegidos) {
  // The leading bytes are the UTF-8 byte order mark, which helps spreadsheet programs recognise
  // the encoding. A hex escape takes in every hex digit after it, so a first column name starting
  // with a digit or a to f would need the literal split.
  std::string t = "\xEF\xBB\xBFnumero,fecha_utc,estado,nombre,email,telefono,lineas,total,nota\n";
  for (const auto& [orden, estado] : elegidos) {
    // The cells must keep the order of the header line. The state goes out as its raw name, not
    // translated.
    const std::string celdas[] = {pedidos::numero_de(*orden), de(*orden, "fecha_utc"), estado,
                                  de(*orden, "nombre"),       de(*orden, "email"),     de(*orden, "telefono"),
                                  pedidos::lineas_de(*orden), pedidos::total_de(*orden), de(*orden, "nota")};
    bool primera = true;
    for (const auto& c : celdas) {
      if (!primera) t += ',';
      primera = false;
      t += celda_csv(c);
    }
    t += '\n';
  }
  Respuesta r;
  // Buyers' contact details should not stay in a cache, hence `no-store`.
  r.cabeceras = {{"content-type", "text/csv; charset=utf-8"},
                 {"cache-control", "no-store"},
                 {"content-disposition", "attachment; filename=\"orders.csv\""},
                 {"x-content-type-options", "nosniff"}};
  r.cuerpo = std::move(t);
  return r;
}

}  // namespace

Respuesta pedidos(Panel& panel, const Pedido& p, std::string_view aviso) {
  // The session is dereferenced unchecked, so callers must have established one.
  if (p.sesion->second.rol == auth::Rol::Autor) return prohibido(p);
  const std::string titulo = p.t("pelmo-orders");
  const auto lista = ordenes(panel);
  if (!lista)
    return html(200,
                marco(p, titulo,
                      "<p class=error>" + esc(p.ta("pelmo-orders-unreadable", {{"error", lista.error()}})) + "</p>"));
  const auto estados = leer_estados(panel);
  const auto q = p.consulta.find("state");
  // The filter is either empty or a known state, which is why it can go into the link below
  // unescaped. An unknown value such as ?state=foo lists all orders.
  const std::string filtro = q != p.consulta.end() && pedidos::es_estado(q->second) ? q->second : "";
  std::vector<std::pair<const nlohmann::json*, std::string>> elegidos;
  for (const auto& orden : *lista) {
    std::string estado = pedidos::estado_actual(orden, estados);
    if (filtro.empty() || estado == filtro) elegidos.emplace_back(&orden, std::move(estado));
  }
  // The mere presence of the parameter counts, so ?csv=0 downloads as well.
  if (p.consulta.contains("csv")) return csv(elegidos);

  // An empty filter equals the empty name, which marks the link to all orders as current.
  const auto actual = [&](std::string_view s) { return s == filtro ? " aria-current=page" : ""; };
  std::string c = "<h1>" + esc(p.ta("pelmo-orders-title", {{"n", std::to_string(elegidos.size())}})) + "</h1>";
  // Added without escaping: the caller passes finished markup.
  c += aviso;
  c += "<p class=filtros><a href=\"/_/orders\"" + std::string(actual("")) + ">" + esc(p.t("pelmo-orders-all")) + "</a>";
  for (const auto s : pedidos::kEstados)
    c += " · <a href=\"/_/orders?state=" + std::string(s) + "\"" + actual(s) + ">" +
         esc(p.t("pelmo-order-" + std::string(s))) + "</a>";
  c += " · <a href=\"" + std::string(filtro.empty() ? "/_/orders?csv=1" : "/_/orders?csv=1&amp;state=" + filtro) +
       "\">" + esc(p.t("pelmo-forms-csv")) + "</a></p>";
  if (elegidos.empty()) return html(200, marco(p, titulo, c + "<p>" + esc(p.t("pelmo-orders-none")) + "</p>"));
  c += "<table class=envios><tr><th>#</th><th>" + esc(p.t("pelmo-forms-when")) + "</th><th>" +
       esc(p.t("pelmo-orders-buyer")) + "</th><th>" + esc(p.t("pelmo-orders-lines")) + "</th><th>" +
       esc(p.t("pelmo-shop-total")) + "</th><th>" + esc(p.t("pelmo-orders-state")) + "</th></tr>";
  const Textos textos(p);
  // 1400 bytes a row is only an estimate to limit reallocation; longer rows still fit.
  c.reserve(c.size() + elegidos.size() * 1400);
  for (const auto& [orden, estado] : elegidos) fila(c, textos, *orden, estado, estados);
  return html(200, marco(p, titulo, c + "</table>"));
}

}  // namespace pelmo_panel::pedidos
