/*
 * Builds a keldo configuration from Caddyfile text, together with a report of what could not be
 * translated. The text is parsed and expanded, the global options are read, and then each site's
 * block goes through `recolectar_matchers` and `traducir` with a `Contexto` of its own. Those
 * contexts refer to one report list, one log list, one email and one count of condition elements.
 * Ports gather in a map across the sites, so listeners are written last.
 */
#include "keldo_importar/importar.hpp"

#include <algorithm>
#include <map>

#include "comun.hpp"
#include "keldo_core/red.hpp"
#include "keldo_importar/traducir.hpp"

namespace keldo_importar {

namespace m = keldo_core::modelo;
using foreign_caddy::arbol::BloqueSitio;

namespace {

struct Direccion {
  std::string host;
  uint16_t puerto = 0;
  bool tls = false;
  bool claro = false;  // plain HTTP by its scheme or its port 80
};

Direccion leer_direccion(std::string_view texto) {
  std::string_view esquema, resto = texto;
  bool con_esquema = false;
  if (const std::size_t p = texto.find("://"); p != std::string_view::npos) {
    esquema = texto.substr(0, p);
    resto = texto.substr(p + 3);
    con_esquema = true;
  }
  std::string_view host = resto;
  std::optional<uint16_t> puerto;
  if (const std::size_t c = resto.rfind(':'); c != std::string_view::npos) {
    const std::string_view digitos = resto.substr(c + 1);
    // A colon marks a port only when digits alone follow it, so `[::1]` stays whole as a host.
    if (!digitos.empty() && digitos.find_first_not_of("0123456789") == std::string_view::npos) {
      host = resto.substr(0, c);
      // The length test comes first because `std::stoul` throws on a number too large for it.
      if (digitos.size() <= 5 && std::stoul(std::string(digitos)) <= 0xffff)
        puerto = static_cast<uint16_t>(std::stoul(std::string(digitos)));
    }
  }
  while (host.ends_with('/')) host.remove_suffix(1);
  Direccion d{host.empty() ? std::string("*") : std::string(host)};
  if (con_esquema && esquema == "http") {
    d.puerto = puerto.value_or(80);
    d.claro = true;
  } else if (!puerto) {
    d.puerto = 443;
    d.tls = true;
  } else if (*puerto == 80) {
    d.puerto = 80;
    d.claro = true;
  } else {
    d.puerto = *puerto;
    d.tls = *puerto == 443 || (con_esquema && esquema == "https");
  }
  return d;
}

bool nombre_local(const std::string& n) { return n == "localhost" || keldo_core::red::Ip::leer(n).has_value(); }

}  // namespace

base::Resultado<Importado, foreign_caddy::arbol::ErrorCaddy> desde_caddyfile(std::string_view texto) {
  auto leido = foreign_caddy::arbol::leer(texto);
  if (!leido) return base::fallo(std::move(leido).error());
  auto archivo = foreign_caddy::arbol::expandir(*leido);
  if (!archivo) return base::fallo(std::move(archivo).error());

  Importado r;
  m::Config& config = r.config;
  config.tls = m::Tls::por_defecto();
  config.tls.acme_directory = m::kAcmeProduccion;
  std::optional<std::string> email;
  std::size_t gastado = 0;

  for (const auto& g : archivo->globales) {
    // `admin off` passes without a report; other forms of `admin` fall through to the last branch.
    if (g.nombre == "admin" && !g.args.empty() && g.args.front() == "off") continue;
    if (g.nombre == "email") {
      email = g.args.empty() ? std::nullopt : std::optional(g.args.front());
      if (email) marcadores(r.sin_decir, g.linea, *email);
    } else if (g.nombre == "acme_ca" && g.args.size() == 1) {
      config.tls.acme_directory = g.args.front();
      marcadores(r.sin_decir, g.linea, g.args.front());
    } else {
      r.sin_decir.push_back(NoDicho{g.linea, "opción global «" + g.nombre + "»"});
    }
  }

  std::map<uint16_t, bool> puertos;  // port → TLS
  for (const BloqueSitio& b : archivo->sitios) {
    m::Sitio sitio;
    bool claro = false;
    for (const std::string& texto_dir : b.direcciones) {
      marcadores(r.sin_decir, b.linea, texto_dir);
      Direccion d = leer_direccion(texto_dir);
      sitio.names.push_back(std::move(d.host));
      claro = claro || d.claro;
      // One TLS address is enough to make a shared port TLS.
      puertos[d.puerto] = puertos[d.puerto] || d.tls;
      // A TLS address also opens port 80, and `try_emplace` leaves an entry already there
      // unchanged.
      if (d.tls) puertos.try_emplace(80, false);
    }
    Contexto ctx{{}, r.sin_decir, config.logs, std::nullopt, std::nullopt, email, gastado};
    // Must run before `traducir`, since a matcher may be used above its definition.
    recolectar_matchers(b.directivas, ctx.matchers);
    sitio.routes = traducir(b.directivas, Ambito{}, true, ctx);
    // One plain HTTP address turns TLS off for the site, ahead of its own `tls` directive.
    if (claro)
      sitio.tls = m::TlsSitio{m::TlsSitio::Tipo::Off, {}, {}};
    else if (ctx.tls_sitio)
      sitio.tls = *ctx.tls_sitio;
    else if (std::any_of(sitio.names.begin(), sitio.names.end(), nombre_local))
      sitio.tls = m::TlsSitio{m::TlsSitio::Tipo::Internal, {}, {}};
    else
      sitio.tls = m::TlsSitio{m::TlsSitio::Tipo::Auto, {}, {}};
    sitio.log = ctx.registro_sitio;
    config.sites.push_back(std::move(sitio));
  }
  for (const auto& [puerto, tls] : puertos)
    config.listen.push_back(m::Escucha{"[::]:" + std::to_string(puerto), tls, false, tls});
  // Read after the sites because a `tls` directive can replace the email through `ctx.email`.
  config.tls.email = email;
  return r;
}

}  // namespace keldo_importar
