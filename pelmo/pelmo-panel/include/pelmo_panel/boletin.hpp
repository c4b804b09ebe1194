// The newsletter's data: the panel's sending state ("newsletter-state.json": today's count
// against the daily cap, and per entry the addresses that received it) and the subscribers the
// site's newsletter function keeps in its store. Days are UTC days since the epoch.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"
#include "keldo_core/funcion.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_panel/publicar.hpp"

namespace pelmo_panel::boletin {

struct Estado {
  std::uint64_t dia = 0;  // the UTC day `hoy` counts
  std::uint64_t hoy = 0;  // mails accepted during `dia`
  std::map<std::string, std::set<std::string>> enviados;  // "{type}/{key}" -> addresses
  bool operator==(const Estado&) const = default;
};

struct Suscriptor {
  std::string email;
  std::string idioma;  // may be empty
  std::string baja;    // the unsubscribe token, opaque
  bool operator==(const Suscriptor&) const = default;
};

// Whole seconds since the epoch over 86400; a time before 1970 is day 0.
std::uint64_t dia_de_hoy(std::chrono::system_clock::time_point ahora = std::chrono::system_clock::now());

// The state's JSON text: two-space indent, keys "dia", "hoy", "enviados" in that order. Fails
// with the JSON writer's text (an address that is not UTF-8).
base::Resultado<std::string, std::string> escribir(const Estado& estado);
// Reads that text; other keys are ignored, missing ones take their empty values. Fails with
// the parser's text, or when a key holds a value of another kind.
base::Resultado<Estado, std::string> leer(std::string_view texto);

// The records under "suscripto/{host}/" (byte for byte) whose JSON has string "email" and
// "baja", in store key order; the rest are skipped.
std::vector<Suscriptor> suscriptores(const keldo_core::funcion::Almacen& almacen, std::string_view host);

// The offer to mail the entries just published to the newsletter's subscribers; called only
// with a newsletter store.
std::string ofrecer_boletin(const Panel& panel, const Pedido& pedido, const publicar::Construccion& construccion,
                            const keldo_arbol::manifiesto::Manifiesto* anterior);
// The newsletter (needs `kv_boletin`). Its state lives beside the users file as
// "newsletter-state.json"; `estado_boletin` reads a missing or damaged one as empty.
boletin::Estado estado_boletin(const std::filesystem::path& usuarios);
// Written to "newsletter-state.json.tmp", then renamed over the state; the error is the
// JSON writer's or the system's text.
base::Resultado<void, std::string> guardar_estado_boletin(const std::filesystem::path& usuarios,
                                                          const boletin::Estado& estado);
// The site's subscribers in store order with the site as read; a missing store has none.
// Fails with the folder's defects joined by "; ", "{path}: {reason}" or the decoder's text.
base::Resultado<std::pair<std::vector<boletin::Suscriptor>, pelmo_core::carpeta::Proyecto>, std::string>
suscriptores_del_sitio(const Panel& panel);
// The entries that may be mailed (published, public, of a dated type), newest "date" first,
// undated last, ties in the site's order.
std::vector<const pelmo_core::modelo::Entrada*> mandables(const pelmo_core::carpeta::Proyecto& proyecto);
// GET /_/newsletter, and the answer of a send with its report (`aviso`, ready HTML).
Respuesta pagina_boletin(Panel& panel, const Pedido& pedido, std::optional<std::string> aviso = std::nullopt);
// POST /_/newsletter/{type}/{key}: the entry to every subscriber still without it, within
// the daily cap; one send at a time.
Respuesta mandar_boletin(Panel& panel, const Pedido& pedido, std::string_view tipo, std::string_view clave);

}  // namespace pelmo_panel::boletin
