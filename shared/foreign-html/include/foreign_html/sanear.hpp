// The allow-list HTML sanitizer: what an author pastes as raw HTML keeps its ordinary
// structure and text and loses everything active. Elements outside the list are unwrapped (their
// children stay, sanitized); those whose contents are code or hidden documents (script, style,
// iframe, object, embed, template, svg, math, noscript...) go with everything inside; foreign
// (SVG, MathML) elements, comments and doctypes go too. An attribute stays only when the list
// names it or it is `data-*` or `aria-*`; URL attributes keep only relative addresses and the
// schemes http, https, mailto and tel.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "foreign_html/arbol.hpp"

namespace foreign_html {

struct ListaPermitida {
  std::span<const std::string_view> elementos;
  std::span<const std::string_view> atributos;
  // Outside the list and removed with everything inside them rather than unwrapped.
  std::span<const std::string_view> sin_contenido;
};

// The default list: text-level and structural HTML, lists, tables, figures, media.
const ListaPermitida& lista_por_defecto();

// What becomes of an element: it stays (its attributes filtered), it is unwrapped (its
// sanitized children take its place) or it goes with everything inside.
enum class Destino : std::uint8_t { Queda, Desenvuelto, Quitado };

// Any sanitizer's rules over the one walk: text stays, comments and doctypes go, each element
// is judged by `elemento` (a removed one is not entered; the children of the others are
// sanitized first), and the attributes of one that stays pass through `atributo`, which may
// rewrite the value and answers whether the attribute stays.
struct Politica {
  std::function<Destino(const Nodo&)> elemento;
  std::function<bool(Atributo&)> atributo;
};

// Cleans the children of `raiz` in place.
void sanear(Nodo& raiz, const Politica& politica);
void sanear(Nodo& raiz, const ListaPermitida& lista = lista_por_defecto());
// A fragment (read as a body's contents) sanitized and serialized again.
std::string sanear(std::string_view fragmento, const ListaPermitida& lista = lista_por_defecto());

// True when `url` is relative or uses one of the allowed schemes; white space and controls
// are ignored, as browsers ignore them.
bool url_permitida(std::string_view url);

}  // namespace foreign_html
