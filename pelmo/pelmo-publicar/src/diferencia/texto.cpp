// What a reader sees of a page: its visible text as lines, and its paragraphs.
#include <algorithm>
#include <array>

#include "base/espacios.hpp"
#include "base/utf8.hpp"
#include "foreign_html/arbol.hpp"
#include "pelmo_publicar/diferencia.hpp"

namespace pelmo_publicar::diferencia {

namespace {

using foreign_html::Nodo;
using foreign_html::NodoPtr;
using foreign_html::Tipo;

// Pieces between Unicode white space, joined by one space.
std::string normalizar(std::string_view texto) {
  std::string r;
  bool espacio = false;
  while (!texto.empty()) {
    const base::Escalar e = base::leer_escalar(texto);
    if (base::es_espacio_unicode(e.valor)) {
      espacio = true;
    } else {
      if (espacio && !r.empty()) r += ' ';
      espacio = false;
      r.append(texto.substr(0, e.largo));
    }
    texto.remove_prefix(e.largo);
  }
  return r;
}

// Browsers run scripts, so the document is read with scripting on.
NodoPtr leer(std::string_view html) { return foreign_html::analizar_con_scripts(base::utf8_reparado(html)); }

const std::string* nombre(const Nodo& n) { return n.tipo == Tipo::Elemento ? &n.nombre : nullptr; }

bool se_llama(const Nodo& n, std::string_view x) {
  const std::string* s = nombre(n);
  return s && *s == x;
}

// The first non-empty `title` in document order; the children of an empty one are not searched.
std::optional<std::string> titulo(const Nodo& n) {
  if (se_llama(n, "title")) {
    std::string t;
    for (const NodoPtr& h : n.hijos())
      if (h->tipo == Tipo::Texto) t += h->datos;
    std::string r = normalizar(t);
    if (!r.empty()) return r;
    return std::nullopt;
  }
  for (const NodoPtr& h : n.hijos())
    if (auto t = titulo(*h)) return t;
  return std::nullopt;
}

constexpr std::array<std::string_view, 8> OCULTOS = {"svg",    "head",     "style",    "script",
                                                     "iframe", "object",   "noscript", "template"};
constexpr std::array<std::string_view, 38> BLOQUES = {
    "address", "article", "aside",  "blockquote", "br",      "dd",     "details", "div",   "dl",    "dt",
    "figcaption", "figure", "footer", "form",     "h1",      "h2",     "h3",      "h4",    "h5",    "h6",
    "header",  "hr",      "li",     "main",       "nav",     "ol",     "p",       "pre",   "section", "summary",
    "table",   "td",      "th",     "tr",         "ul",      "option", "button",  "label"};

template <std::size_t N>
bool en(const std::array<std::string_view, N>& lista, const std::string& s) {
  return std::find(lista.begin(), lista.end(), s) != lista.end();
}

class Lector {
 public:
  std::vector<std::string> lineas;

  void cortar() {
    std::string l = normalizar(buffer_);
    if (!l.empty()) lineas.push_back(std::move(l));
    buffer_.clear();
  }

  void recorrer(const Nodo& n) {
    if (n.tipo == Tipo::Texto) {
      buffer_ += n.datos;
      return;
    }
    const std::string* s = nombre(n);
    if (s) {
      if (en(OCULTOS, *s)) return;
      if (std::any_of(n.atributos.begin(), n.atributos.end(),
                      [](const foreign_html::Atributo& a) { return a.nombre == "hidden"; }))
        return;
      if (en(BLOQUES, *s)) {
        cortar();
        hijos(n);
        cortar();
        return;
      }
    } else if (n.tipo != Tipo::Documento && n.tipo != Tipo::Fragmento) {
      return;
    }
    hijos(n);
  }

 private:
  void hijos(const Nodo& n) {
    for (const NodoPtr& h : n.hijos()) recorrer(*h);
  }
  std::string buffer_;
};

const Nodo* primero(const Nodo& n, std::string_view x) {
  if (se_llama(n, x)) return &n;
  for (const NodoPtr& h : n.hijos())
    if (const Nodo* r = primero(*h, x)) return r;
  return nullptr;
}

void texto_de(const Nodo& n, std::string& buffer) {
  if (n.tipo == Tipo::Texto) buffer += n.datos;
  for (const NodoPtr& h : n.hijos()) texto_de(*h, buffer);
}

void juntar_p(const Nodo& n, std::vector<std::string>& r) {
  if (se_llama(n, "p")) {
    std::string t;
    texto_de(n, t);
    if (std::string l = normalizar(t); !l.empty()) r.push_back(std::move(l));
  }
  for (const NodoPtr& h : n.hijos()) juntar_p(*h, r);
}

}  // namespace

std::vector<std::string> texto_visible(std::string_view html) {
  const NodoPtr doc = leer(html);
  Lector l;
  if (auto t = titulo(*doc)) l.lineas.push_back(std::move(*t));
  l.recorrer(*doc);
  l.cortar();
  return std::move(l.lineas);
}

std::vector<std::string> parrafos(std::string_view html) {
  const NodoPtr doc = leer(html);
  const Nodo* raiz = primero(*doc, "article");
  if (!raiz) raiz = primero(*doc, "main");
  if (!raiz) raiz = primero(*doc, "body");
  std::vector<std::string> r;
  if (raiz)
    for (const NodoPtr& h : raiz->hijos()) juntar_p(*h, r);
  return r;
}

}  // namespace pelmo_publicar::diferencia
