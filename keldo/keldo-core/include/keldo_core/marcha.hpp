// The route walk: the one function every request passes through. Given the configuration,
// the request, the world and a trace sink, `decidir` chooses the site by host, upgrades a
// plain request to an HTTPS site, makes the path canonical, tries the site's routes in order
// and runs the actions of the matching ones until one answers. It never fails and does no
// input or output of its own: every request ends in a `Decision`, bad input included. Pure:
// any number of walks may run at once over one configuration.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keldo_core/modelo.hpp"
#include "keldo_core/mundo.hpp"
#include "keldo_core/red.hpp"
#include "keldo_core/respuesta.hpp"
#include "keldo_core/traza.hpp"

namespace keldo_core::marcha {

// The request as the walk sees it.
struct Pedido {
  std::string metodo;
  std::string host;  // as received: may carry a port, brackets, a final dot, capitals
  std::string uri;   // the target as received: path, then optionally "?" and the query
  std::vector<std::pair<std::string, std::string>> cabeceras;  // one pair per value
  red::Ip origen;
  bool tls = false;   // arrived encrypted
  bool pase = false;  // carries a valid proof-of-work pass

  // What `keldo explain` examines: GET, no headers, from 127.0.0.1, over TLS, no pass.
  static Pedido get(std::string host, std::string uri);
};

struct Decision {
  std::optional<size_t> sitio;  // index in the configuration's sites
  std::optional<size_t> ruta;   // index in the site's routes of the route that answered
  std::string camino;           // empty when the walk stopped before normalizing
  std::string consulta;
  Cabeceras cabeceras_respuesta;
  Cabeceras cabeceras_pedido;
  std::vector<modelo::Codificacion> codificaciones;
  Respuesta respuesta;
};

Decision decidir(const modelo::Config& config, const Pedido& pedido, const Mundo& mundo, traza::Traza& traza);

// Port, brackets' tail and final dots removed, ASCII in lower case: "A.B.:8443" → "a.b",
// "[::1]:443" → "[::1]", "Host:8a" → "host:8a".
std::string host_canonico(std::string_view host);

// An exact name beats the longest "*.suffix" wildcard (one label deep), which beats "*";
// ties go to the site that comes first. `host` may be raw.
std::optional<size_t> elegir_sitio(const std::vector<modelo::Sitio>& sitios, std::string_view host);

// Nothing when the conditions hold, else why not ("ruta /x no es /api/*").
std::optional<std::string> no_coincide(const modelo::Coincide& condiciones, const Pedido& pedido,
                                       std::string_view camino, std::string_view consulta, const Mundo& mundo,
                                       const Recorrido& estado);

// Name groups (names compared ignoring ASCII case): different names must all match, the
// patterns of one name are alternatives. Nothing when all match, else "{name} no es {patterns}"
// for the first group, in lower-cased name order, that does not.
// `valores` gives the values of a name: it calls `cada` with each of them, in order, until
// `cada` returns true, and tells whether it did.
using Cada = std::function<bool(std::string_view valor)>;
using Valores = std::function<bool(std::string_view nombre, const Cada& cada)>;
std::optional<std::string> grupos_no_coinciden(const std::vector<std::pair<std::string, modelo::Patron>>& pares,
                                               const Valores& valores);

// Display texts joined by "|": "/a/*|/b", "GET|HEAD", "10.0.0.0/8|192.168.0.0/16".
std::string lista(const std::vector<modelo::Patron>& items);
std::string lista(const std::vector<red::Red>& items);
std::string lista(const std::vector<std::string>& items);

}  // namespace keldo_core::marcha
