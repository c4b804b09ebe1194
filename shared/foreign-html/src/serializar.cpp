// The HTML fragment serialization algorithm. Attribute values escape "<" and ">" as well, as
// the current standard does, so a serialized value can never open markup in a careless reader.
#include <array>
#include <string_view>

#include "foreign_html/arbol.hpp"

namespace foreign_html {

namespace {

constexpr std::array<std::string_view, 18> VACIOS{"area",  "base",  "basefont", "bgsound", "br",    "col",
                                                  "embed", "frame", "hr",       "img",     "input", "keygen",
                                                  "link",  "meta",  "param",    "source",  "track", "wbr"};
// Their text is written as it is; `noscript` joins them when scripting is on.
constexpr std::array<std::string_view, 7> CRUDOS{"style",   "script",   "xmp",      "iframe",
                                                 "noembed", "noframes", "plaintext"};

bool esta(std::string_view n, auto const& tabla) {
  for (std::string_view x : tabla)
    if (x == n) return true;
  return false;
}

// Declared ahead because uno() and hijos() call each other: one writes a node with its own tags,
// the other the nodes below it.
void hijos(const Nodo& nodo, Scripts scripts, std::string& out);

void uno(const Nodo& n, Scripts scripts, std::string& out) {
  switch (n.tipo) {
    case Tipo::Documento:
    case Tipo::Fragmento:
      hijos(n, scripts, out);
      return;
    case Tipo::Doctype:
      // Only the name is written; the public and system identifiers are left out.
      out += "<!DOCTYPE " + n.nombre + ">";
      return;
    case Tipo::Comentario:
      out += "<!--" + n.datos + "-->";
      return;
    case Tipo::Texto: {
      const NodoPtr p = n.padre();
      // The namespace counts: text in an HTML `style` is written raw, but in an SVG `style` "a>b"
      // becomes "a&gt;b". Text without a parent is escaped.
      if (p && p->tipo == Tipo::Elemento && p->espacio == Espacio::Html && texto_crudo(p->nombre, scripts))
        out += n.datos;
      else
        escapar(n.datos, false, out);
      return;
    }
    case Tipo::Elemento:
      break;
  }
  out += '<';
  out += n.nombre;
  for (const Atributo& a : n.atributos) {
    out += ' ';
    if (const std::string_view p = prefijo(a); !p.empty()) (out += p) += ':';
    out += a.nombre;
    out += "=\"";
    escapar(a.valor, true, out);
    out += '"';
  }
  out += '>';
  // Void elements get neither children nor an end tag. This holds for HTML only; a foreign element
  // of the same name is closed like the others.
  if (n.espacio == Espacio::Html && esta(n.nombre, VACIOS)) return;
  hijos(n, scripts, out);
  out += "</" + n.nombre + ">";
}

void hijos(const Nodo& nodo, Scripts scripts, std::string& out) {
  // When a node has a separate contents fragment, as an HTML template does, that is written in
  // place of its own children.
  const Nodo& de = nodo.contenido ? *nodo.contenido : nodo;
  for (const NodoPtr& h : de.hijos()) uno(*h, scripts, out);
}

}  // namespace

void escapar(std::string_view s, bool en_atributo, std::string& out) {
  // A single pass over the input, so the "&" of an entity just written is not escaped again: "&<"
  // gives "&amp;&lt;".
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"' && en_atributo) {
      out += "&quot;";
    } else if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
      out += "&nbsp;";
      ++i;
    } else {
      out += c;
    }
  }
}

std::string_view prefijo(const Atributo& a) {
  switch (a.espacio) {
    case EspacioAtributo::XLink:
      return "xlink";
    case EspacioAtributo::Xml:
      return "xml";
    case EspacioAtributo::Xmlns:
      // The attribute xmlns itself stands without a prefix, while a declaration such as
      // xmlns:xlink needs one.
      return a.nombre == "xmlns" ? "" : "xmlns";
    default:
      return "";
  }
}

bool texto_crudo(std::string_view nombre, Scripts scripts) {
  return esta(nombre, CRUDOS) || (scripts == Scripts::Encendidos && nombre == "noscript");
}

// Leaves out the tags of the node itself: for "<div>b</div>" this gives "b", while serializar()
// gives the whole. For a document or fragment both give the same.
std::string serializar_hijos(const Nodo& nodo, Scripts scripts) {
  std::string out;
  hijos(nodo, scripts, out);
  return out;
}

std::string serializar(const Nodo& nodo, Scripts scripts) {
  std::string out;
  uno(nodo, scripts, out);
  return out;
}

}  // namespace foreign_html
