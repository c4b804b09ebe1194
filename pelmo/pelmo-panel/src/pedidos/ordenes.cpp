/*
 * Loads the orders kept in a key-value store file, and the states the panel has saved for them in
 * a separate file. `ordenes` walks the store, drops entries that do not belong to this site, joins
 * each order with its payment record under `_pago`, and returns the list in reverse store order.
 * The two files fail differently: a store that cannot be read is an error for the caller, while a
 * state file that cannot be read counts as empty.
 */
#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/archivo.hpp"
#include "keldo_core/funcion.hpp"
#include "pelmo_core/mensaje.hpp"
#include "pelmo_panel/pedidos.hpp"

namespace pelmo_panel::pedidos {

namespace {

constexpr std::string_view kOrden = "orden/";

// Letter case is ignored, so "Shop.example" equals "shop.example". The casts matter: `tolower` is
// undefined for a negative `char`.
bool mismo_host(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string motivo(const std::filesystem::path& ruta, int codigo) {
  return ruta.string() + ": " + std::strerror(codigo);
}

}  // namespace

base::Resultado<std::vector<nlohmann::json>, std::string> ordenes(const Panel& panel) {
  std::vector<nlohmann::json> lista;
  // A panel with no store configured has no orders, which is not an error.
  if (!panel.config.kv_pedidos) return lista;
  const auto bytes = base::leer_archivo(*panel.config.kv_pedidos);
  if (!bytes) return base::fallo(motivo(*panel.config.kv_pedidos, bytes.error().codigo));
  auto almacen = keldo_core::funcion::decodificar_almacen(base::VistaBytes(*bytes));
  if (!almacen) return base::fallo(std::move(almacen).error());
  std::string host;
  // If the project cannot be read, `host` stays empty and the site check below lets every order
  // through.
  if (const auto leido = panel.proyecto()) host = pelmo_core::host_de(leido->proyecto.sitio.url);

  for (const auto& [clave, valor] : *almacen) {
    const std::string_view k = base::como_texto(clave);
    if (!k.starts_with(kOrden)) continue;
    // With exceptions off, bad JSON gives a discarded value, so one broken entry is skipped and
    // the rest still load.
    auto orden = nlohmann::json::parse(base::como_texto(valor), nullptr, false);
    if (orden.is_discarded() || !orden.is_object()) continue;
    // Only an order that names a different host is dropped; one without a text `sitio` is kept.
    if (const auto sitio = orden.find("sitio");
        !host.empty() && sitio != orden.end() && sitio->is_string() && !mismo_host(sitio->get<std::string>(), host))
      continue;
    // Order "A-7" finds its payment under the key "pago/A-7".
    const std::string llave_pago = "pago/" + pedidos::numero_de(orden);
    if (const auto pago = almacen->find(base::Bytes(llave_pago.begin(), llave_pago.end())); pago != almacen->end()) {
      auto registro = nlohmann::json::parse(base::como_texto(pago->second), nullptr, false);
      if (!registro.is_discarded()) orden["_pago"] = std::move(registro);
    }
    lista.push_back(std::move(orden));
  }
  std::reverse(lista.begin(), lista.end());
  return lista;
}

std::filesystem::path ruta_estados(const Panel& panel) {
  // With users at /srv/p/users.json and no path set, this gives /srv/p/orders-state.json.
  return panel.config.estado_pedidos ? *panel.config.estado_pedidos
                                     : panel.config.usuarios.parent_path() / "orders-state.json";
}

pedidos::Estados leer_estados(const Panel& panel) {
  const auto bytes = base::leer_archivo(ruta_estados(panel));
  if (!bytes) return {};
  return pedidos::leer_estados(base::como_texto(*bytes)).valor_o(pedidos::Estados{});
}

}  // namespace pelmo_panel::pedidos
