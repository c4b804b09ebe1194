/*
 * Prints the entries of one module's key-value store, as tab-separated lines or as CSV. The folder
 * comes from the command or, failing that, from the configuration, and the whole file is read and
 * decoded before anything is printed. Entries are filtered by key prefix, then written at once or,
 * for CSV, held as parsed objects until the end, because the header needs the columns of every
 * row.
 */
#include "keldo_cli/almacen_kv.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "keldo_cli/control.hpp"
#include "keldo_core/funcion.hpp"
#include "leer.hpp"

namespace keldo {

namespace {

// Far above any store the functions write; a larger file is refused, not read.
constexpr std::size_t kTopeAlmacen = std::size_t{1} << 30;

using nlohmann::json;

// These columns lead the CSV in this order when some row has them; other names follow as they are
// first met.
constexpr std::array<std::string_view, 8> kColumnasPrimero = {"fecha_utc", "nombre", "apodo", "whatsapp",
                                                              "correo",    "donde",  "avisar", "mensaje"};

// Quotes a cell holding a line feed, a quote or a comma and doubles its inner quotes, so a"b
// becomes "a""b". Other text passes unchanged.
std::string celda(std::string_view texto) {
  if (texto.find_first_of("\n\",") == std::string_view::npos) return std::string(texto);
  std::string s = "\"";
  for (char c : texto) {
    if (c == '"') s += '"';
    s += c;
  }
  return s + "\"";
}

void como_csv(const std::vector<json>& filas, std::ostream& out) {
  std::vector<std::string> columnas;
  for (std::string_view nombre : kColumnasPrimero) {
    if (std::any_of(filas.begin(), filas.end(), [&](const json& f) { return f.contains(nombre); }))
      columnas.emplace_back(nombre);
  }
  for (const json& fila : filas) {
    for (const auto& [nombre, _] : fila.items()) {
      if (std::find(columnas.begin(), columnas.end(), nombre) == columnas.end()) columnas.push_back(nombre);
    }
  }
  for (std::size_t i = 0; i < columnas.size(); ++i) out << (i ? "," : "") << celda(columnas[i]);
  out << "\n";
  for (const json& fila : filas) {
    for (std::size_t i = 0; i < columnas.size(); ++i) {
      if (i) out << ",";
      const auto valor = fila.find(columnas[i]);
      // A row without this column leaves an empty cell; its comma is already out, so later cells
      // stay aligned.
      if (valor == fila.end()) continue;
      // Values that are not strings are written as JSON text; the replace handler keeps invalid
      // UTF-8 from throwing.
      out << celda(valor->is_string() ? valor->get_ref<const std::string&>()
                                      : valor->dump(-1, ' ', false, json::error_handler_t::replace));
    }
    out << "\n";
  }
}

}  // namespace

base::Resultado<void, std::string> listar_kv(const Kv& cmd, std::ostream& out) {
  std::filesystem::path dir;
  if (cmd.dir) {
    dir = *cmd.dir;
  } else {
    auto config = control::leer_config(cmd.config);
    if (!config) return base::fallo(config.error());
    if (!config->functions) return base::fallo(cmd.config.string() + ": sin functions, decí --dir");
    dir = *config->functions;
  }
  const std::filesystem::path ruta = dir / (cmd.module + ".kv");
  auto bytes = leer_regular(ruta, kTopeAlmacen);
  if (!bytes) return base::fallo(bytes.error());
  auto almacen = keldo_core::funcion::decodificar_almacen(base::vista(*bytes));
  if (!almacen) return base::fallo(ruta.string() + ": " + almacen.error());
  std::vector<json> filas;
  for (const auto& [clave, valor] : *almacen) {
    const std::string_view k = base::como_texto(clave), v = base::como_texto(valor);
    if (!k.starts_with(cmd.prefix)) continue;
    if (!cmd.csv) {
      // Keys and values are what visitors sent: controls could rewrite the terminal.
      out << base::utf8_mostrable(k, true) << '\t' << base::utf8_mostrable(v, true) << '\n';
      continue;
    }
    // Without exceptions, bad JSON parses to a discarded value, which is not an object, so such
    // entries are left out of the CSV.
    json fila = json::parse(v, nullptr, false);
    if (fila.is_object()) filas.push_back(std::move(fila));
  }
  if (cmd.csv) como_csv(filas, out);
  out.flush();
  return {};
}

}  // namespace keldo
