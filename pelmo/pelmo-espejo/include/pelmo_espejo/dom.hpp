// A mirror page as a tree: parsed the way a browser with scripting on reads it, written back by
// the standard serialization, changed through the few operations the mirror needs, and guarded
// by the mirror's own sanitizer and attribute policy, which decide what the panel's editor may
// put into a page (SVG drawings and inline styles stay; scripts, forms, frames and handlers
// never enter). A tree belongs to the thread that built it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foreign_html/arbol.hpp"

namespace pelmo_espejo::dom {

using foreign_html::Atributo;
using foreign_html::Nodo;
using foreign_html::NodoPtr;

// Invalid UTF-8 becomes U+FFFD and a leading byte-order mark goes; never fails, and the
// document always holds `html`, `head` and, unless it is a frameset, `body`.
NodoPtr parsear(std::string_view bytes);
std::string serializar(const Nodo& documento);

// The node itself or its first descendant in document order with this local name, any namespace.
NodoPtr buscar(const NodoPtr& nodo, std::string_view nombre);
// Element children other than `script`, in order: what an editor's element path counts.
std::vector<NodoPtr> hijos_visibles(const Nodo& nodo);
// The first attribute of this local name, prefix and namespace ignored.
std::optional<std::string> atributo(const Nodo& nodo, std::string_view nombre);
// Removes every attribute of this local name, then appends the new one (no namespace).
void poner_atributo(Nodo& elemento, std::string_view nombre, std::optional<std::string> valor);
NodoPtr elemento(std::string nombre, const std::vector<std::pair<std::string, std::string>>& atributos = {});
NodoPtr texto(std::string datos);
// Puts `hijo` under `padre`, first or last; a child of another parent is taken from it.
void adoptar(Nodo& padre, const NodoPtr& hijo, bool primero = false);
NodoPtr clonar(const Nodo& nodo);
// Removes every `script` element below the node, at any depth.
void quitar_scripts(Nodo& nodo);

// Sanitizes the node's descendants in place (the node itself is not judged).
void sanear(Nodo& nodo);
// The attribute as it may stay (a `style` keeps only its safe declarations), or none.
std::optional<Atributo> atributo_permitido(const Atributo& atributo);
// Whether `url` may stand in the attribute `nombre` ("src", "href", "cite", "xlink:href",
// or "srcset" for one candidate).
bool url_segura(std::string_view url, std::string_view nombre);
// The declarations of a `style` value that hold nothing active, joined by "; ".
std::string estilo_seguro(std::string_view valor);
// Whether `aplicar` may replace the element's content: not when its text is written raw
// (a `style` would turn escaped text into markup) or when the sanitizer would remove it.
bool contenido_editable(const Nodo& elemento);
// Whether the element is one the sanitizer removes whole (`base`, `link`, `form`, `iframe`...).
bool elemento_quitado(const Nodo& elemento);

// Lazily loaded images shown: `data-src`/`data-srcset` copied in, hiding classes dropped.
void destapar(Nodo& nodo);
// A relative URL as a route seen from the folder `base` ("/blog/"), query and fragment kept;
// none for what is already absolute (a route, a scheme, an anchor, a "{" placeholder).
std::optional<std::string> absoluta(std::string_view base, std::string_view url);
// A candidate list ("a.jpg 1x, b.jpg 2x") with each URL made absolute.
std::string absoluta_en_lista(std::string_view base, std::string_view valor);
// Every URL attribute below the node made absolute from `base`.
void absolutizar(Nodo& nodo, std::string_view base);
// The page moved to another folder with its links intact (unless it has a `<base href>`),
// its title replaced when one is given and not blank.
std::string copiar_a(std::string_view bytes, std::string_view base, std::optional<std::string_view> titulo);

namespace referencias {
// Appends the node's references in document order: `src`, `poster`, `href` (`xlink:href`
// too) as written, and the URL of each `srcset` candidate.
void ir(const Nodo& nodo, std::vector<std::string>& lista);
// Appends the URL of each candidate of a `srcset` value, as `ir` reads them.
void candidatos(std::string_view srcset, std::vector<std::string>& lista);
}  // namespace referencias

// The page as the in-place editor shows it: without its scripts, handlers, script URLs and
// `srcdoc` documents, images uncovered, with a `<base href>` first in the head, the editor's
// style last in the head and its data and script last in the body (all marked `data-pelmo`).
// Element positions, hence editor paths, are those of the page file. `datos` must not hold "</".
std::string para_editar(std::string_view pagina, std::string_view base, std::string_view estilo,
                        std::string_view script, std::string_view datos);

}  // namespace pelmo_espejo::dom
