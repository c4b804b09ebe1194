// The Caddyfile, the configuration text of another web server, read into a tree of directives
// that gives no meaning to their names, and its snippet imports expanded. Reading stops at the
// first syntax error, reported with its line. Both steps are bounded: blocks nest at most
// `kLimiteAnidado` levels and an expansion inserts at most `kLimiteExpandidas` directives holding
// at most `kLimiteBytesExpandidos` bytes of words, so hostile text ends in a located error, never
// in a crash or an exhausted memory.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/resultado.hpp"

namespace foreign_caddy::arbol {

// Nesting levels of blocks a file may hold (the server's configuration notation allows as many).
inline constexpr std::size_t kLimiteAnidado = 128;
// Directives that snippet imports may insert into the sites of one file, nested ones counted.
inline constexpr std::size_t kLimiteExpandidas = 100'000;
// Bytes of names and arguments that snippet imports may insert into the sites of one file: a few
// large snippets imported many times stay under the directive count yet would fill the memory.
inline constexpr std::size_t kLimiteBytesExpandidos = std::size_t{64} << 20;
// Imports nest at most this deep; the import met at this depth stays a plain directive.
inline constexpr std::size_t kLimiteImports = 16;

namespace tok {
struct Palabra {
  std::string texto;
  bool operator==(const Palabra&) const = default;
};
struct Abre {
  bool operator==(const Abre&) const = default;
};
struct Cierra {
  bool operator==(const Cierra&) const = default;
};
struct Fin {
  bool operator==(const Fin&) const = default;
};
}  // namespace tok
using Tok = std::variant<tok::Palabra, tok::Abre, tok::Cierra, tok::Fin>;

struct Directiva {
  std::string nombre;
  std::vector<std::string> args;
  std::optional<std::vector<Directiva>> bloque;  // present only when the line opened a block
  std::size_t linea = 0;
  bool operator==(const Directiva&) const = default;
};

struct BloqueSitio {
  std::vector<std::string> direcciones;
  std::vector<Directiva> directivas;
  std::size_t linea = 0;
  bool operator==(const BloqueSitio&) const = default;
};

struct Archivo {
  std::vector<Directiva> globales;
  std::vector<BloqueSitio> sitios;
  std::map<std::string, std::vector<Directiva>> fragmentos;  // snippets by name
  bool operator==(const Archivo&) const = default;
};

struct ErrorCaddy {
  std::size_t linea = 0;
  std::string mensaje;
  bool operator==(const ErrorCaddy&) const = default;
};
// "línea {}: {}".
std::string mensaje(const ErrorCaddy& e);

// One line as `Lector::renglon` reads it.
struct Renglon {
  std::vector<std::string> palabras;
  bool abre_bloque = false;
  std::size_t linea = 0;
};

// The tokens of one text and the position of the next one; used by `leer`.
struct Lector {
  std::vector<std::pair<Tok, std::size_t>> toks;  // each token with its line
  std::size_t pos = 0;

  // The words up to the end of the line, a closing brace (left unread) or an opening brace.
  base::Resultado<Renglon, ErrorCaddy> renglon();
  // The directives of a block whose opening brace was just read, through its closing brace.
  // `nivel` counts the blocks already open around it (1 for a site block).
  base::Resultado<std::vector<Directiva>, ErrorCaddy> bloque(std::size_t nivel = 1);
};

// Tokens of a whole text; fails only on a quote left open.
base::Resultado<std::vector<std::pair<Tok, std::size_t>>, ErrorCaddy> tokens(std::string_view texto);

base::Resultado<Archivo, ErrorCaddy> leer(std::string_view texto);

// What the imports of one file have inserted so far, held against the two expansion bounds.
struct Insertado {
  std::size_t directivas = 0;
  std::size_t bytes = 0;
};

// A copy of `archivo` whose site blocks have their snippet imports replaced by the snippets'
// directives. Fails only when the inserted directives pass `kLimiteExpandidas` or their words
// pass `kLimiteBytesExpandidos`, at the line of the site's import that led there.
struct expandir_t {
  base::Resultado<Archivo, ErrorCaddy> operator()(const Archivo& archivo) const;
  // The directives of `lista` expanded at import depth `profundidad`; `cuenta` and `origen`
  // (the line of the outermost import in progress, 0 outside imports) carry the size bounds.
  static base::Resultado<std::vector<Directiva>, ErrorCaddy> en(const std::vector<Directiva>& lista,
                                                               const std::map<std::string, std::vector<Directiva>>& fragmentos,
                                                               std::size_t profundidad, Insertado& cuenta,
                                                               std::size_t origen = 0);
};
inline constexpr expandir_t expandir{};

}  // namespace foreign_caddy::arbol
