/*
 * Derives the texts shown for an order from its JSON, and cleans the tracking text typed in the
 * panel. Fields are reached through `miembro`, which answers null for a missing field or a value
 * that is not an object, so each reader picks its own default. Totals and line subtotals both go
 * through `importe`, which takes decimals and currency from the order itself.
 */
#include <limits>

#include "pelmo_core/tienda.hpp"
#include "pelmo_panel/pedidos.hpp"
#include "pelmo_panel/respuesta.hpp"

namespace pelmo_panel::pedidos {

// The pointer leads into `objeto` and is valid only while that lives unchanged. A field holding
// JSON null still gives a non-null pointer.
const nlohmann::json* miembro(const nlohmann::json& objeto, std::string_view nombre) {
  if (!objeto.is_object()) return nullptr;
  const auto it = objeto.find(nombre);
  return it == objeto.end() ? nullptr : &*it;
}

namespace {

std::string texto_de(const nlohmann::json& objeto, std::string_view nombre) { return texto(miembro(objeto, nombre)); }

// Minor units: an integer in the signed 64-bit range, anything else 0.
std::int64_t cantidad_de(const nlohmann::json* v) {
  if (!v) return 0;
  // Tested first because `is_number_integer` is also true for unsigned values, and one above the
  // signed maximum would turn negative.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
  }
  return v->is_number_integer() ? v->get<std::int64_t>() : 0;
}

std::uint32_t decimales_de(const nlohmann::json& orden) {
  const nlohmann::json* d = miembro(orden, "decimales");
  // Values such as -1, 2.5 or "2" are not unsigned numbers and fall back to 2.
  if (!d || !d->is_number_unsigned()) return 2;
  // Beyond 18 the amount is shown with 18 anyway.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(d->get<std::uint64_t>(), 1000));
}

}  // namespace

bool es_estado(std::string_view texto) {
  for (const auto e : kEstados)
    if (e == texto) return true;
  return false;
}

std::string numero_de(const nlohmann::json& orden) { return texto_de(orden, "numero"); }

std::string estado_actual(const nlohmann::json& orden, const Estados& estados) {
  // The last saved change outranks the payment, so a paid order marked shipped is shipped. An
  // empty history counts as none.
  if (const auto it = estados.find(numero_de(orden)); it != estados.end() && !it->second.empty())
    return it->second.back().estado;
  return miembro(orden, "_pago") ? "paid" : "new";
}

std::string importe(const nlohmann::json& orden, const nlohmann::json* cantidad) {
  return pelmo_core::tienda::mostrar(cantidad_de(cantidad), decimales_de(orden)) + " " + texto_de(orden, "moneda");
}

std::string total_de(const nlohmann::json& orden) { return importe(orden, miembro(orden, "total")); }

std::string lineas_de(const nlohmann::json& orden) {
  const nlohmann::json* lineas = miembro(orden, "lineas");
  if (!lineas || !lineas->is_array()) return {};
  std::string t;
  for (const auto& l : *lineas) {
    if (!t.empty()) t += '\n';
    t += texto_de(l, "qty") + " × " + texto_de(l, "name");
    if (const std::string v = texto_de(l, "variant"); !v.empty()) t += " · " + v;
    t += " = " + importe(orden, miembro(l, "subtotal"));
  }
  return t;
}

// Cuts after `n` code points, never inside one: "añb" with n = 2 stops at byte 3, before "b", and
// keeps both bytes of "ñ".
std::string primeros(std::string_view texto, std::size_t n) {
  std::size_t i = 0;
  for (; i < texto.size(); ++i) {
    // Each character starts at a byte that is not a continuation byte.
    if ((static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80) {
      if (n == 0) break;
      --n;
    }
  }
  return std::string(texto.substr(0, i));
}

// Blanks are collapsed before controls are dropped, so a tab between words becomes a space instead
// of joining them: " AB\t 12 " gives "AB 12".
std::string seguimiento_de(std::string_view tecleado) {
  constexpr std::string_view kBlancos = " \t\n\v\f\r";
  std::string t;
  for (std::size_t i = 0; i < tecleado.size();) {
    const auto inicio = tecleado.find_first_not_of(kBlancos, i);
    if (inicio == std::string_view::npos) break;
    // For the last word the search finds nothing, and `min` turns that into the end of the text.
    const auto fin = std::min(tecleado.find_first_of(kBlancos, inicio), tecleado.size());
    if (!t.empty()) t += ' ';
    t += tecleado.substr(inicio, fin - inicio);
    i = fin;
  }
  std::string limpio;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(t[i + 1]) >= 0x80) {
      // Skips the second byte too; left alone, it would be invalid UTF-8.
      ++i;
      continue;
    }
    limpio += t[i];
  }
  return primeros(limpio, 100);
}

}  // namespace pelmo_panel::pedidos
