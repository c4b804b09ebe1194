// What a reader would see change between two publications of one tree, page by page:
// pages added and removed, pages whose visible text changed (with a line diff cut into
// hunks with two lines of context), pages that changed only in their markup, and how many
// other files changed. Pure functions: the caller reads the texts (`a_leer` names them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "keldo_arbol/manifiesto.hpp"

namespace pelmo_publicar::diferencia {

struct Linea {
  enum class Clase : std::uint8_t { Queda, Sale, Entra, Salto };
  Clase clase;
  std::string texto;  // empty for `Salto`
  bool operator==(const Linea&) const = default;
};

struct PaginaCambiada {
  std::string ruta;
  std::vector<Linea> lineas;
  std::size_t salen() const;
  std::size_t entran() const;
  bool operator==(const PaginaCambiada&) const = default;
};

struct Diferencia {
  std::vector<std::string> nuevas;      // pages only `hasta` has, in its path order
  std::vector<std::string> borradas;    // pages only `desde` has, in its path order
  std::vector<PaginaCambiada> cambiadas;
  std::vector<std::string> solo_marcado;  // other bytes, same visible text
  std::size_t otros = 0;                  // non-page files added, removed or changed
  bool operator==(const Diferencia&) const = default;
};

using Textos = std::map<std::string, std::string, std::less<>>;

// The pages of `hasta` that `desde` has under the same path with other contents: the files
// whose bytes `diferencia` needs from both versions.
std::vector<std::string> a_leer(const keldo_arbol::manifiesto::Manifiesto& desde,
                                const keldo_arbol::manifiesto::Manifiesto& hasta);

// A path missing from a text map reads as empty content.
Diferencia diferencia(const keldo_arbol::manifiesto::Manifiesto& desde, const keldo_arbol::manifiesto::Manifiesto& hasta,
                      const Textos& textos_desde, const Textos& textos_hasta);

// The visible text of an HTML document as lines: the title first, then the text of the
// body (and whatever the parser put elsewhere), cut at block elements, white space
// collapsed, hidden and non-rendered elements left out.
std::vector<std::string> texto_visible(std::string_view html);

// The paragraphs of a page's main content (its first `article`, else `main`, else `body`),
// each with white space collapsed; empty ones are left out.
std::vector<std::string> parrafos(std::string_view html);

// Whether a path is a page: it ends in ".html" or ".htm", in any case.
bool es_pagina(std::string_view ruta);

}  // namespace pelmo_publicar::diferencia
