// The frame of an absorbed WordPress home page as two template texts: everything before its
// main content (head, header, menus) ending by opening the new main element, and everything
// after it. The head keeps what every page shares (style sheets, icons, module scripts) plus
// the template hooks of the site model; menu items linking to pages the new site replaces go.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "foreign_url/url.hpp"
#include "pelmo_espejo/dom.hpp"

namespace pelmo_absorber::contenido::cascara {

using pelmo_espejo::dom::Nodo;
using pelmo_espejo::dom::NodoPtr;
using Rutas = std::set<std::string>;

struct Cascara {
  std::string cabecera;
  std::string pie;
};

// None when the page has no head, body, header or later sibling footer, or when its own text
// holds "{{" (it would be read as template tags).
std::optional<Cascara> de(std::string_view html, const Rutas& rutas, const foreign_url::Url& base);
// The page without the list items that link to `rutas`; a copy when `rutas` is empty.
std::string limpiar_menu(std::string_view html, const Rutas& rutas, const foreign_url::Url& base);

// The tree helpers both are built on.
std::optional<std::string> nombre(const Nodo& nodo);
NodoPtr buscar(const NodoPtr& nodo, std::string_view nombre);
std::optional<std::string> atr(const Nodo& nodo, std::string_view nombre);
// The direct text children only.
std::string texto(const Nodo& nodo);
NodoPtr comentario(std::string texto);
// The value of `propiedad` in the first rule written exactly "SELECTOR{" in `css`.
std::optional<std::string> declaracion(std::string_view css, std::string_view selector, std::string_view propiedad);
// The theme variables (colours, fonts) of a home page's CSS as a style block; empty when none.
std::string variables(std::string_view css);
bool script_queda(const Nodo& script);
bool de_la_portada(const Nodo& hijo_de_head);
bool enlaza_a(const Nodo& nodo, const Rutas& rutas, const foreign_url::Url& base);
void podar(Nodo& nodo, bool scripts, const Rutas& rutas, const foreign_url::Url& base);

}  // namespace pelmo_absorber::contenido::cascara
