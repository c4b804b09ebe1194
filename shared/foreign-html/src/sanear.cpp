/*
 * Filters a parsed tree through a policy and can take HTML text in and give it back filtered. A
 * policy is two callbacks: one decides whether an element stays, is replaced by its children or
 * goes with its whole subtree, and the other decides on each attribute of an element that stays.
 * politica_de() builds such a policy from an allow list, and the recursive walk edits the tree in
 * place knowing only the callbacks. The root itself is not judged, only what lies under it.
 */
#include "foreign_html/sanear.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace foreign_html {

namespace {

constexpr std::string_view ELEMENTOS[] = {
    "a",   "abbr",    "address", "article", "aside",  "audio",      "b",      "bdi",     "bdo",   "blockquote",
    "br",  "caption", "cite",    "code",    "col",    "colgroup",   "data",   "dd",      "del",   "details",
    "dfn", "div",     "dl",      "dt",      "em",     "figcaption", "figure", "footer",  "h1",    "h2",
    "h3",  "h4",      "h5",      "h6",      "header", "hgroup",     "hr",     "i",       "img",   "ins",
    "kbd", "li",      "main",    "mark",    "nav",    "ol",         "p",      "picture", "pre",   "q",
    "rp",  "rt",      "ruby",    "s",       "samp",   "section",    "small",  "source",  "span",  "strong",
    "sub", "summary", "sup",     "table",   "tbody",  "td",         "tfoot",  "th",      "thead", "time",
    "tr",  "track",   "u",       "ul",      "var",    "video",      "wbr"};

constexpr std::string_view ATRIBUTOS[] = {
    "abbr",     "align",   "alt",     "cite",   "class",    "colspan",  "controls", "datetime", "dir",
    "download", "headers", "height",  "href",   "hreflang", "id",       "kind",     "label",    "lang",
    "loop",     "muted",   "open",    "poster", "rel",      "reversed", "rowspan",  "scope",    "sizes",
    "span",     "src",     "srclang", "srcset", "start",    "title",    "type",     "value",    "width"};

// Elements whose contents would be code, styles or a document of their own when unwrapped.
constexpr std::string_view SIN_CONTENIDO[] = {"script",   "style",    "iframe",   "object", "embed",     "template",
                                              "noscript", "noembed",  "noframes", "xmp",    "plaintext", "title",
                                              "head",     "frameset", "frame",    "applet", "svg",       "math"};

constexpr std::string_view CON_URL[] = {"href", "src", "cite", "poster", "action", "formaction", "background"};

bool en(std::span<const std::string_view> tabla, std::string_view n) {
  return std::find(tabla.begin(), tabla.end(), n) != tabla.end();
}

bool atributo_permitido(const Atributo& a, const ListaPermitida& lista) {
  // Namespaced attributes such as xlink:href are refused before their name is looked up.
  if (a.espacio != EspacioAtributo::Ninguno) return false;
  const bool nombrado = en(lista.atributos, a.nombre) || a.nombre.starts_with("data-") || a.nombre.starts_with("aria-");
  if (!nombrado) return false;
  // The value is a list of candidates, so judging it as a single URL would not cover the later
  // ones: "a.png 1x, b.png 2x" passes, and a colon anywhere refuses it.
  if (a.nombre == "srcset") return a.valor.find(':') == std::string::npos;  // candidates must be relative
  return !en(CON_URL, a.nombre) || url_permitida(a.valor);
}

Politica politica_de(const ListaPermitida& lista) {
  // The list is captured by reference, so it must outlive the policy. Elements outside the HTML
  // namespace go first, so an SVG `a` is not kept for sharing a name with the HTML one.
  return {[&lista](const Nodo& e) {
            if (e.espacio != Espacio::Html || en(lista.sin_contenido, e.nombre)) return Destino::Quitado;
            return en(lista.elementos, e.nombre) ? Destino::Queda : Destino::Desenvuelto;
          },
          [&lista](Atributo& a) { return atributo_permitido(a, lista); }};
}

}  // namespace

const ListaPermitida& lista_por_defecto() {
  static const ListaPermitida lista{ELEMENTOS, ATRIBUTOS, SIN_CONTENIDO};
  return lista;
}

bool url_permitida(std::string_view url) {
  std::string limpia;
  // Browsers drop tabs and line breaks inside a URL, so the scheme is read without them:
  // "Java\nScript:x" is judged as "javascript:x" and refused. The unsigned type keeps bytes above
  // 0x7F valid for tolower().
  for (unsigned char c : url)
    if (c > 0x20 && c != 0x7F) limpia += static_cast<char>(std::tolower(c));
  // A colon marks a scheme only when it comes before any "/", "?" or "#", so "/a:b" is relative.
  // An empty URL is relative too.
  const std::size_t fin = limpia.find_first_of(":/?#");
  if (fin == std::string::npos || limpia[fin] != ':') return true;  // no scheme: relative
  const std::string_view esquema = std::string_view(limpia).substr(0, fin);
  for (std::string_view permitido : {"http", "https", "mailto", "tel"})
    if (esquema == permitido) return true;
  return false;
}

void sanear(Nodo& raiz, const Politica& politica) {
  // A copy, because removing and unwrapping change the list of the root during the loop.
  const std::vector<NodoPtr> hijos = raiz.hijos();
  for (const NodoPtr& h : hijos) {
    switch (h->tipo) {
      case Tipo::Texto:
        continue;
      case Tipo::Elemento:
        break;
      // Comments, doctypes and whatever else is neither text nor element are dropped.
      default:
        h->quitar();
        continue;
    }
    const Destino destino = politica.elemento(*h);
    if (destino == Destino::Quitado) {
      h->quitar();
      continue;
    }
    // Has to come before unwrapping: the children then move up into the root, whose copied list
    // does not contain them, so this loop would not visit them.
    sanear(*h, politica);
    if (destino == Destino::Desenvuelto) {
      h->desenvolver();
      continue;
    }
    // The callback gets a mutable attribute, so a policy may also rewrite a value it keeps.
    std::erase_if(h->atributos, [&](Atributo& a) { return !politica.atributo(a); });
  }
}

void sanear(Nodo& raiz, const ListaPermitida& lista) { sanear(raiz, politica_de(lista)); }

std::string sanear(std::string_view fragmento, const ListaPermitida& lista) {
  NodoPtr raiz = analizar_fragmento(fragmento);
  sanear(*raiz, lista);
  return serializar_hijos(*raiz);
}

}  // namespace foreign_html
