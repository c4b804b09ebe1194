// gumbo's tree is copied into ours and freed at once: gumbo's nodes are immutable arenas.
#include <gumbo.h>

#include <algorithm>
#include <cctype>

#include "foreign_html/arbol.hpp"

namespace foreign_html {

namespace {

std::string minusculas(std::string_view s) {
  std::string r(s);
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return r;
}

Espacio espacio_de(GumboNamespaceEnum e) {
  switch (e) {
    case GUMBO_NAMESPACE_SVG:
      return Espacio::Svg;
    case GUMBO_NAMESPACE_MATHML:
      return Espacio::MathMl;
    default:
      return Espacio::Html;
  }
}

EspacioAtributo espacio_de(GumboAttributeNamespaceEnum e) {
  switch (e) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
      return EspacioAtributo::XLink;
    case GUMBO_ATTR_NAMESPACE_XML:
      return EspacioAtributo::Xml;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      return EspacioAtributo::Xmlns;
    default:
      return EspacioAtributo::Ninguno;
  }
}

// Unknown tags keep the name written in the source, lower-cased; SVG names regain their case.
std::string nombre_de(const GumboElement& e) {
  std::string nombre;
  if (e.tag != GUMBO_TAG_UNKNOWN) {
    nombre = gumbo_normalized_tagname(e.tag);
  } else {
    GumboStringPiece original = e.original_tag;
    gumbo_tag_from_original_text(&original);
    nombre = minusculas(std::string_view(original.data, original.length));
  }
  if (e.tag_namespace == GUMBO_NAMESPACE_SVG) {
    const GumboStringPiece pieza{nombre.data(), nombre.size()};
    if (const char* camello = gumbo_normalize_svg_tagname(&pieza)) nombre = camello;
  }
  return nombre;
}

void copiar_hijos(const GumboVector& hijos, Nodo& destino);

NodoPtr copiar(const GumboNode& g) {
  switch (g.type) {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
      const GumboElement& e = g.v.element;
      NodoPtr n = Nodo::elemento(nombre_de(e), espacio_de(e.tag_namespace));
      for (unsigned i = 0; i < e.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
        n->atributos.push_back({espacio_de(a->attr_namespace), a->name, a->value});
      }
      copiar_hijos(e.children, n->contenido ? *n->contenido : *n);
      return n;
    }
    case GUMBO_NODE_COMMENT:
      return Nodo::comentario(g.v.text.text);
    case GUMBO_NODE_DOCUMENT:
      return nullptr;
    default:
      return Nodo::texto(g.v.text.text);  // text, whitespace, CDATA
  }
}

void copiar_hijos(const GumboVector& hijos, Nodo& destino) {
  for (unsigned i = 0; i < hijos.length; ++i) {
    NodoPtr hijo = copiar(*static_cast<const GumboNode*>(hijos.data[i]));
    if (!hijo) continue;
    // gumbo splits a run of text at white space; the DOM holds one text node.
    const auto& ya = destino.hijos();
    if (hijo->tipo == Tipo::Texto && !ya.empty() && ya.back()->tipo == Tipo::Texto)
      ya.back()->datos += hijo->datos;
    else
      destino.agregar(hijo);
  }
}

struct Salida {
  GumboOutput* p;
  const GumboOptions* opciones;
  ~Salida() { gumbo_destroy_output(opciones, p); }
};

}  // namespace

NodoPtr analizar(std::string_view html) {
  Salida salida{gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()), &kGumboDefaultOptions};
  NodoPtr doc = Nodo::documento();
  const GumboDocument& d = salida.p->document->v.document;
  if (d.has_doctype) {
    NodoPtr tipo = Nodo::doctype(d.name);
    tipo->publico = d.public_identifier;
    tipo->sistema = d.system_identifier;
    doc->agregar(tipo);
  }
  copiar_hijos(d.children, *doc);
  return doc;
}

NodoPtr analizar_fragmento(std::string_view html) {
  GumboOptions opciones = kGumboDefaultOptions;
  opciones.fragment_context = GUMBO_TAG_BODY;
  opciones.fragment_namespace = GUMBO_NAMESPACE_HTML;
  Salida salida{gumbo_parse_with_options(&opciones, html.data(), html.size()), &opciones};
  NodoPtr frag = Nodo::fragmento();
  // A fragment parse still builds an `html` element around the children.
  const GumboVector& raiz = salida.p->document->v.document.children;
  for (unsigned i = 0; i < raiz.length; ++i) {
    const auto* g = static_cast<const GumboNode*>(raiz.data[i]);
    if (g->type == GUMBO_NODE_ELEMENT && g->v.element.tag == GUMBO_TAG_HTML) copiar_hijos(g->v.element.children, *frag);
  }
  return frag;
}

}  // namespace foreign_html
