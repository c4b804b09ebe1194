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

}  // namespace pelmo_panel::boletin
