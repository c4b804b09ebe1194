/*
 * Answers what the server would reply to a URL without serving it. The URL and extra headers
 * become a request, `decidir` walks the configuration with it and fills the trace, and the
 * decision is then flattened to JSON. The configuration and `mundo` come from the caller, so the
 * same code serves a running server's current view.
 */
#include <array>
#include <nlohmann/json.hpp>

#include "keldo_cli/control.hpp"
#include "keldo_core/marcha.hpp"
#include "keldo_core/respuesta.hpp"
#include "keldo_core/traza.hpp"

namespace keldo::control {

namespace {

namespace r = keldo_core::marcha::respuesta;
using keldo_core::marcha::Respuesta;

// Indexed like the alternatives of `Respuesta`.
constexpr std::array<const char*, std::variant_size_v<Respuesta>> kRespuestas = {
    "archivos",  "listado", "arbol",   "reenviar",      "fastcgi",  "redirigir",
    "responder", "funcion", "desafio", "no-encontrado", "desviado", "mala"};

// Only redirects, fixed answers and the walk's own refusals know their status before serving.
int estado_de(const Respuesta& respuesta) {
  if (auto* x = std::get_if<r::Redirigir>(&respuesta)) return x->codigo;
  if (auto* x = std::get_if<r::Responder>(&respuesta)) return x->codigo;
  if (std::holds_alternative<r::NoEncontrado>(respuesta)) return 404;
  if (std::holds_alternative<r::Desviado>(respuesta)) return 421;
  if (std::holds_alternative<r::Mala>(respuesta)) return 400;
  // Reached by files, listings, proxied requests and the like: 200 here is nominal, as their real
  // status depends on the serving.
  return 200;
}

// "h/a?b" has no scheme, so it gives plain HTTP, host "h" and path "/a?b"; "h" alone gives path
// "/"; "/a" gives an empty host. A scheme other than exactly "https" counts as not TLS, and a port
// stays in the host.
keldo_core::marcha::Pedido pedido_de(std::string_view url, const Pares& cabeceras) {
  bool tls = false;
  std::string_view resto = url;
  if (auto separador = url.find("://"); separador != std::string_view::npos) {
    tls = url.substr(0, separador) == "https";
    resto = url.substr(separador + 3);
  }
  auto barra = resto.find('/');
  std::string host(resto.substr(0, barra));
  std::string camino = barra == std::string_view::npos ? "/" : std::string(resto.substr(barra));
  auto pedido = keldo_core::marcha::Pedido::get(std::move(host), std::move(camino));
  pedido.tls = tls;
  pedido.cabeceras.insert(pedido.cabeceras.end(), cabeceras.begin(), cabeceras.end());
  return pedido;
}

}  // namespace

nlohmann::json explicar_con(const keldo_core::modelo::Config& config, const keldo_core::marcha::Mundo& mundo,
                            std::string_view url, const Pares& cabeceras) {
  keldo_core::traza::Lista traza;
  auto decision = keldo_core::marcha::decidir(config, pedido_de(url, cabeceras), mundo, traza);

  auto lineas = nlohmann::json::array();
  for (const auto& renglon : traza.renglones) lineas.push_back(keldo_core::traza::texto(renglon));
  auto codificaciones = nlohmann::json::array();
  for (auto c : decision.codificaciones)
    codificaciones.push_back(c == keldo_core::modelo::Codificacion::Zstd ? "zstd" : "gzip");
  auto agregadas = nlohmann::json::array();
  // A header with no value is reported as null, which keeps it distinct from one set to an empty
  // text.
  for (const auto& [nombre, valor] : decision.cabeceras_respuesta)
    agregadas.push_back(nlohmann::json::array({nombre, valor ? nlohmann::json(*valor) : nlohmann::json(nullptr)}));

  // The name is looked up by the alternative's position, so reordering `Respuesta` mislabels
  // answers without a compile error. An alternative added without a name leaves a null pointer in
  // the table's last slot.
  return {{"answer", kRespuestas[decision.respuesta.index()]},
          {"detail", keldo_core::marcha::depuracion(decision.respuesta)},
          {"encoding", std::move(codificaciones)},
          {"headers", std::move(agregadas)},
          {"status", estado_de(decision.respuesta)},
          {"trace", std::move(lineas)}};
}

}  // namespace keldo::control
