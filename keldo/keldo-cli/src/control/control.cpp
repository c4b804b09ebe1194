#include "keldo_cli/control.hpp"

#include <nlohmann/json.hpp>

#include "pedido.hpp"

namespace keldo::control {

namespace {

using nlohmann::json;

// Elements that are not [text, text] pairs are skipped.
Pares pares_de(const json& pedido) {
  Pares pares;
  if (!pedido.is_object()) return pares;
  auto it = pedido.find("headers");
  if (it == pedido.end() || !it->is_array()) return pares;
  for (const auto& par : *it)
    if (par.is_array() && par.size() >= 2 && par[0].is_string() && par[1].is_string())
      pares.emplace_back(par[0].get<std::string>(), par[1].get<std::string>());
  return pares;
}

}  // namespace

// The trees with a current publication, in the store's order.
json Control::arboles() const {
  auto lista = json::array();
  if (!almacen) return lista;
  for (const auto& arbol : almacen->arboles()) {
    auto vigente = almacen->vigente(arbol);
    lista.push_back({{"current", vigente ? json(vigente->hash.hex()) : json(nullptr)}, {"tree", arbol}});
  }
  return lista;
}

json Control::estado() const {
  auto vista = servidor->vista();
  auto sitios = json::array();
  for (const auto& sitio : vista->config().sites)
    sitios.push_back({{"names", sitio.names}, {"routes", sitio.routes.size()}});
  auto certificados = json::array();
  for (const auto& c : servidor->certificados())
    certificados.push_back({{"expires", c.expira ? json(*c.expira) : json(nullptr)}, {"name", c.nombre},
                            {"source", c.origen}});
  return {{"certificates", std::move(certificados)},
          {"listening", servidor->escuchas()},
          {"log_lines_lost", vista->lineas_perdidas()},
          {"sites", std::move(sitios)},
          {"trees", arboles()},
          {"version", vista->version()}};
}

json Control::recargar() const {
  auto config = leer_config(ruta_config);
  if (!config) return {{"errors", json::array({config.error()})}};
  auto version = servidor->recargar(*config);
  if (!version) return {{"errors", version.error()}};
  if (almacen) almacen->autorizar(config->trees);
  return {{"ok", true}, {"version", *version}};
}

json Control::atender_pedido(const json& pedido) const {
  const std::string tipo = texto_de(pedido, "do");
  if (tipo == "status") return estado();
  if (tipo == "reload") return recargar();
  if (tipo == "explain") {
    auto vista = servidor->vista();
    auto mundo = vista->mundo();
    return explicar_con(vista->config(), *mundo, texto_de(pedido, "url", "/"), pares_de(pedido));
  }
  if (es_de_almacen(tipo)) return almacen ? atender_almacen(*almacen, tipo, pedido) : error(kSinAlmacen);
  return error("pedido desconocido «" + tipo + "»");
}

json Control::atender_linea(std::string_view linea) const {
  json pedido;
  try {
    pedido = json::parse(linea);
  } catch (const json::exception& e) {
    return error(std::string("json: ") + e.what());
  }
  return atender_pedido(pedido);
}

}  // namespace keldo::control
