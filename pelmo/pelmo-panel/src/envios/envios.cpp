/*
 * Picks the form submissions out of a key-value store and gathers the columns needed to show them
 * in one table. Each value under the prefix is parsed as a JSON object, filtered by host, and adds
 * its field names not seen before to the shared columns.
 */
#include "pelmo_panel/envios.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>

namespace pelmo_panel {

namespace {

constexpr std::string_view kPrefijo = "registro/";
constexpr std::array<std::string_view, 5> kFijas = {"sitio", "pagina", "titulo", "fecha_utc", "formulario"};

// Folds only A-Z; other bytes must match exactly.
bool iguales_ascii(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    auto baja = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    return baja(x) == baja(y);
  });
}

// A record's field names by where `"name":` first occurs in its raw text; the ones not found
// last, by name.
std::vector<std::string> campos_en_orden(const nlohmann::json& objeto, std::string_view crudo) {
  // The parsed object lists its keys by name, so the order of the form is recovered from the raw
  // text: in `{"b":1,"a":2}`, b is found at 1 and a at 7, giving b, a.
  std::vector<std::pair<std::size_t, std::string>> v;
  for (const auto& [nombre, valor] : objeto.items()) {
    if (std::ranges::find(kFijas, nombre) != kFijas.end()) continue;
    const std::size_t i = crudo.find("\"" + nombre + "\":");
    v.emplace_back(i == std::string_view::npos ? std::numeric_limits<std::size_t>::max() : i, nombre);
  }
  std::ranges::sort(v);
  std::vector<std::string> nombres;
  for (auto& [i, n] : v) nombres.push_back(std::move(n));
  return nombres;
}

}  // namespace

Envios envios_de(const keldo_core::funcion::Almacen& almacen, std::string_view host) {
  Envios e;
  std::set<std::string, std::less<>> vistas;
  for (const auto& [clave, valor] : almacen) {
    if (!base::como_texto(clave).starts_with(kPrefijo)) continue;
    const std::string_view crudo = base::como_texto(valor);
    // Parsing without exceptions marks bad text as discarded, so one broken record is skipped and
    // the rest still load.
    auto objeto = nlohmann::json::parse(crudo, nullptr, false);
    if (objeto.is_discarded() || !objeto.is_object()) continue;
    // Only a record that names another site is dropped; one without a string `sitio` stays, and an
    // empty host turns the filter off.
    if (!host.empty())
      if (auto s = objeto.find("sitio"); s != objeto.end() && s->is_string() && !iguales_ascii(s->get_ref<const std::string&>(), host))
        continue;
    for (std::string& n : campos_en_orden(objeto, crudo))
      if (vistas.insert(n).second) e.columnas.push_back(std::move(n));
    e.registros.push_back(std::move(objeto));
  }
  // Reverses the records alone; the columns keep the order in which the store's walk met them.
  std::ranges::reverse(e.registros);
  return e;
}

}  // namespace pelmo_panel
