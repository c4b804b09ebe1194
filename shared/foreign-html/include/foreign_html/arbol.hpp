// An HTML document as our own mutable tree, read by a standards parser and written back by the
// HTML serialization algorithm. Nodes are shared and reference-counted: a node keeps its
// children alive and points to its parent weakly, so a subtree can be detached, moved or kept
// after the rest of the document is gone. Element names are lower case except the camel-case
// SVG names ("foreignObject", "linearGradient"); a `template` holds its contents in a separate
// fragment, as the DOM does. Reading never fails: every byte string gives some document.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace foreign_html {

enum class Tipo : std::uint8_t { Documento, Fragmento, Doctype, Elemento, Texto, Comentario };
enum class Espacio : std::uint8_t { Html, Svg, MathMl };
// The namespace of an attribute; only foreign elements' `xlink:`, `xml:` and `xmlns` have one.
enum class EspacioAtributo : std::uint8_t { Ninguno, XLink, Xml, Xmlns };

struct Atributo {
  EspacioAtributo espacio = EspacioAtributo::Ninguno;
  std::string nombre;  // the local name
  std::string valor;
};

// The prefix an attribute is written with ("xlink" for `xlink:href`), empty when none: the
// namespace implies it, and `xmlns` itself has none.
std::string_view prefijo(const Atributo& a);

class Nodo;
using NodoPtr = std::shared_ptr<Nodo>;

class Nodo : public std::enable_shared_from_this<Nodo> {
 public:
  static NodoPtr documento();
  static NodoPtr fragmento();
  static NodoPtr elemento(std::string nombre, Espacio espacio = Espacio::Html);
  static NodoPtr texto(std::string datos);
  static NodoPtr comentario(std::string datos);
  static NodoPtr doctype(std::string nombre);

  Tipo tipo;
  Espacio espacio = Espacio::Html;
  std::string nombre;            // element or doctype name
  std::string datos;             // text or comment
  std::string publico, sistema;  // a doctype's public and system identifiers
  std::vector<Atributo> atributos;
  // A template's contents (a fragment); null for every other node.
  NodoPtr contenido;

  const std::vector<NodoPtr>& hijos() const { return hijos_; }
  NodoPtr padre() const { return padre_.lock(); }

  // The value of an attribute without namespace, or null.
  const std::string* atributo(std::string_view nombre) const;
  void poner_atributo(std::string_view nombre, std::string valor);
  void quitar_atributo(std::string_view nombre);

  // Appends `hijo`, detaching it from its former parent; inserting before `referencia`
  // (a child of this node) when given.
  void agregar(const NodoPtr& hijo);
  void insertar_antes(const NodoPtr& hijo, const Nodo* referencia);
  // Detaches this node from its parent; it stays alive while someone holds it.
  void quitar();
  // Moves every child of this node to its parent, in its place, and then removes it.
  void desenvolver();

  bool es_elemento(std::string_view n, Espacio e = Espacio::Html) const {
    return tipo == Tipo::Elemento && espacio == e && nombre == n;
  }

 protected:
  explicit Nodo(Tipo t) : tipo(t) {}

 private:
  std::vector<NodoPtr> hijos_;
  std::weak_ptr<Nodo> padre_;
};

// A deep copy of any node, template contents included; the copy has no parent.
NodoPtr clonar(const Nodo& nodo);

// A whole document, with the implied html, head and body where the markup left them out.
NodoPtr analizar(std::string_view html);
// The same, read as a browser with scripting on reads it: a `noscript` holds its contents as
// raw text, so markup inside it (an `img` in the head) shapes nothing around it.
NodoPtr analizar_con_scripts(std::string_view html);
// A fragment read as the contents of a `body` element: a `Fragmento` node of its children.
NodoPtr analizar_fragmento(std::string_view html);

// Whether the serialization writes `noscript` text as it is, as a browser with scripting on
// does: the pair of `analizar_con_scripts`, whose `noscript` holds raw text.
enum class Scripts : bool { Apagados, Encendidos };

// The node's children serialized, as `innerHTML` gives them (a template: its contents).
// For a document this is the whole document, doctype included.
std::string serializar_hijos(const Nodo& nodo, Scripts scripts = Scripts::Apagados);
// The node itself and its children, as `outerHTML` gives them.
std::string serializar(const Nodo& nodo, Scripts scripts = Scripts::Apagados);
// Appends `s` escaped as the serialization writes an attribute value (`en_atributo`) or text
// that is not raw.
void escapar(std::string_view s, bool en_atributo, std::string& out);
// Whether the serialization writes the text of an element with this (HTML) name unescaped.
bool texto_crudo(std::string_view nombre, Scripts scripts);

}  // namespace foreign_html
