// The shop's orders as the panel sees them: the text forms of an order's lines and amounts
// (shared by the orders page, its CSV export and the shipped mail), the changes of state the
// panel records in its own file, and the shipped mail's text. The orders themselves are the
// checkout module's JSON objects, read as they are; the panel never writes its store.
//
// The panel's way of sending mail (`Cartero`) lives here too: the order page tells a buyer
// their order was shipped, the newsletter goes out once per subscriber.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel::pedidos {

// The member `nombre` of an order object; null when absent or when `objeto` is no object.
const nlohmann::json* miembro(const nlohmann::json& objeto, std::string_view nombre);

// One sender serves every request handler, so an implementation must be safe to call from
// several threads at once. Failures come back as a text the caller records or shows; nothing
// is retried or queued.
class Cartero {
 public:
  virtual ~Cartero();

  // One plain-text message to one recipient.
  virtual base::Resultado<void, std::string> enviar(std::string_view para, std::string_view asunto,
                                                    std::string_view texto) const = 0;
  // One newsletter issue, carrying the one-click unsubscribe headers for `baja`.
  virtual base::Resultado<void, std::string> enviar_boletin(std::string_view para, std::string_view asunto,
                                                            std::string_view texto, std::string_view baja) const = 0;
};

// The states an order can be moved to, in the order the page offers them.
inline constexpr std::array<std::string_view, 4> kEstados = {"new", "paid", "shipped", "cancelled"};
bool es_estado(std::string_view texto);

// One recorded move of an order. At most one of `correo_a` (the mail went out to it) and
// `correo_error` (its first 200 characters) is filled; neither when no mail was tried.
struct Cambio {
  std::string estado;
  std::string por;          // the panel user
  std::uint64_t cuando = 0;  // Unix seconds
  std::string seguimiento;  // tracking number, only on "shipped"
  std::string correo_a;
  std::string correo_error;
  bool operator==(const Cambio&) const = default;
};
// Order number → its changes, oldest first.
using Estados = std::map<std::string, std::vector<Cambio>>;

// The state file's text, or why it is not one: every change needs "estado", "por" and a
// "cuando" that fits 64 unsigned bits; other members are ignored.
base::Resultado<Estados, std::string> leer_estados(std::string_view json);
// Two-space indented JSON, empty members left out, no final line feed; "{}" when empty.
std::string escribir_estados(const Estados& estados);

// The order's `numero` as text (a number as its digits).
std::string numero_de(const nlohmann::json& orden);
// The last recorded state, else "paid" with a payment record (`_pago`), else "new".
std::string estado_actual(const nlohmann::json& orden, const Estados& estados);

// `cantidad` minor units as the order shows them: "12.50 PEN" (`decimales` and `moneda` of the
// order; the blank stays with no currency).
std::string importe(const nlohmann::json& orden, const nlohmann::json* cantidad);
// The amount text of `total`.
std::string total_de(const nlohmann::json& orden);
// One "2 × Mug · red = 25.00 PEN" line per element of `lineas`, joined by line feeds.
std::string lineas_de(const nlohmann::json& orden);

// A typed tracking number: white space runs as one blank, ends trimmed, control characters
// dropped, at most 100 characters.
std::string seguimiento_de(std::string_view tecleado);
// The first `n` characters (code points) of a UTF-8 text.
std::string primeros(std::string_view texto, std::size_t n);

// Subject and body of the mail telling the buyer the order is on its way, in `idioma` (a
// language the catalog matches, else its default).
std::pair<std::string, std::string> correo_enviado(std::string_view idioma, const nlohmann::json& orden,
                                                   std::string_view seguimiento);

// This site's orders in the checkout store (`kv_pedidos`), newest first, each with its
// payment record parsed into "_pago"; none without a store. Fails with "{path}: {reason}" or
// the store decoder's text.
base::Resultado<std::vector<nlohmann::json>, std::string> ordenes(const Panel& panel);
// The order state file: `estado_pedidos`, else "orders-state.json" beside the users file.
std::filesystem::path ruta_estados(const Panel& panel);
// Its changes; a missing, unreadable or damaged file reads as none.
pedidos::Estados leer_estados(const Panel& panel);
// The orders page, or with `csv` in the query their export; `aviso` is HTML placed under the
// heading. Needs `kv_pedidos`; editors and administrators only.
Respuesta pedidos(Panel& panel, const Pedido& pedido, std::string_view aviso = {});
// POST /_/orders/{numero}: records a move, mailing the buyer once when it ships.
Respuesta mover_pedido(Panel& panel, const Pedido& pedido, std::string_view numero);

}  // namespace pelmo_panel::pedidos
