// Structured data of one page for its head: a schema.org JSON-LD object and the Open Graph
// and Twitter card meta lines, both written from one flat record that knows nothing of sites
// or entries. Neither writer fails; absent fields are left out, empty texts written empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foreign_schemaorg::escribir {

struct Articulo {
  std::optional<std::uint64_t> publicado;  // Unix seconds
  std::optional<std::uint64_t> modificado;  // Unix seconds
  std::string tipo;      // schema.org type; empty means "Article"
  std::string titular;
  std::string url;       // absolute URL of the page
  std::vector<std::string> palabras;
  std::optional<std::string> descripcion;
  std::optional<std::string> imagen;  // absolute URL
  std::optional<std::string> autor;
  std::optional<std::string> editor;
  std::optional<std::string> idioma;
};

// The JSON-LD text, compact, members in byte order of their names, every "</" written
// "<\/" so that it can sit inside a script element.
std::string json_ld(const Articulo& articulo);

// The meta lines, each ending with a line feed, in their fixed order.
std::string opengraph(const Articulo& articulo, std::string_view sitio);

// Escaping of a double-quoted attribute value: "&", double quote, "<" and ">" (not the
// apostrophe).
std::string esc(std::string_view texto);

}  // namespace foreign_schemaorg::escribir
