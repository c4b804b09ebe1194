// A Caddyfile turned into a keldo configuration. The import never stops at what it cannot
// translate: each such item is listed with its Caddyfile line and the translation goes on, so
// the configuration is a draft to review whenever that list is not empty. Only a Caddyfile
// that cannot be read makes it fail. Nothing is validated here and no file is touched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"
#include "foreign_caddy/arbol.hpp"
#include "keldo_core/modelo.hpp"

namespace keldo_importar {

// One item left untranslated: its 1-based Caddyfile line and what it is.
struct NoDicho {
  uint64_t linea = 0;
  std::string mensaje;
  bool operator==(const NoDicho&) const = default;
};

struct Importado {
  keldo_core::modelo::Config config;
  std::vector<NoDicho> sin_decir;  // in the order found
};

// The listeners (one per port the site addresses use, ascending; every TLS site also gets a
// plain port 80), one site per site block, the access logs the `log` directives ask for, and
// the TLS settings: the authority's production ACME directory unless `acme_ca` names another,
// and the e-mail of `email` or of a site's `tls`. Everything else keeps its defaults.
base::Resultado<Importado, foreign_caddy::arbol::ErrorCaddy> desde_caddyfile(std::string_view texto);

}  // namespace keldo_importar
