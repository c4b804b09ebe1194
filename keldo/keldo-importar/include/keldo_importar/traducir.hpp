// The translation of one list of Caddyfile directives (a site block, or the block of `handle`,
// `handle_path` or `route`) into keldo routes in the order the route walk must try them: the
// other server's fixed directive order, its mutually exclusive `handle` and `rewrite` groups
// made exclusive by negated conditions, and one route per supported directive. With it, the
// helpers that turn request matchers into match conditions and combine them.
//
// Hostile input stays bounded: a route whose condition would nest deeper than the notation can
// write, a `not` chain deeper than that, and conditions beyond `kLimiteCondiciones` elements for
// the whole import are each reported as untranslated, at their line, and left out.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foreign_caddy/arbol.hpp"
#include "keldo_core/modelo.hpp"
#include "keldo_importar/importar.hpp"

namespace keldo_importar {

using foreign_caddy::arbol::Directiva;
using keldo_core::modelo::Coincide;

// Elements (conditions and the values they list) that the routes of one import may hold.
inline constexpr std::size_t kLimiteCondiciones = 500'000;
// Levels of `not` and `all` a route's condition may nest; the notation writes all of them.
inline constexpr std::size_t kProfundidadCondicion = 60;

// The directives in the order the other server runs them; a name missing here comes after all.
inline constexpr std::array<std::string_view, 38> ORDEN_DIRECTIVAS = {
    "tracing",        "map",          "vars",        "fs",          "root",          "log_append",
    "skip_log",       "log_skip",     "log_name",    "header",      "copy_response_headers",
    "request_body",   "redir",        "method",      "rewrite",     "uri",           "try_files",
    "basicauth",      "basic_auth",   "forward_auth", "request_header", "encode",    "push",
    "intercept",      "templates",    "invoke",      "handle",      "handle_path",   "route",
    "abort",          "error",        "copy_response", "respond",   "metrics",       "reverse_proxy",
    "php_fastcgi",    "file_server",  "acme_server"};

// What every route made in a block must also meet, the prefix an enclosing `handle_path`
// removes, and the root directory in force.
struct Ambito {
  Coincide coincide;
  std::optional<std::string> prefijo;
  std::optional<std::string> raiz;
};

// One directive of a block, ready to be ordered.
struct Pieza {
  Coincide coincide;              // from its matcher token
  std::vector<std::string> args;  // after the matcher token
  const Directiva* directiva = nullptr;
  std::size_t orden = 0;  // position in the block
};

// A named matcher's definition (the `@name` directive, which outlives the translation).
struct Definicion {
  const Directiva* directiva = nullptr;
  std::size_t linea = 0;
};
using Matchers = std::map<std::string, Definicion>;  // by name without "@"

// One site's translation state; the lists it refers to belong to the whole import.
struct Contexto {
  Matchers matchers;
  std::vector<NoDicho>& sin_decir;
  std::vector<keldo_core::modelo::Registro>& registros;
  std::optional<std::string> registro_sitio;
  std::optional<keldo_core::modelo::TlsSitio> tls_sitio;
  std::optional<std::string>& email;
  std::size_t& gastado;  // condition elements made so far, against `kLimiteCondiciones`
};

std::vector<keldo_core::modelo::Ruta> traducir(const std::vector<Directiva>& bloque, const Ambito& ambito,
                                               bool ordenar, Contexto& ctx);

// Adds one matcher line (its type, then its values; `bloque` is the line's block) to `c`.
void sub_matcher(std::span<const std::string> tokens, const std::vector<Directiva>* bloque, std::size_t linea,
                 const std::optional<std::string>& raiz, Coincide& c, Contexto& ctx);
// Every `@name` definition of `ds`, blocks searched too; a later one replaces an earlier one.
void recolectar_matchers(const std::vector<Directiva>& ds, Matchers& mapa);

Coincide y(Coincide a, Coincide b);                             // both hold
Coincide y_no(Coincide c, const std::vector<Coincide>& antes);  // c holds and none of `antes`
// An upstream as the Caddyfile writes it, as a `Proxy` or `FastCgi` address.
std::string destino(std::string_view upstream);
// The length of the piece's one path pattern when that is all its condition holds, else 0.
std::size_t largo_ruta(const Pieza& p);

}  // namespace keldo_importar
